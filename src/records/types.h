// The records that client and server exchange as JSON: Upload, Form, Result and the answer body
// Response, plus their JSON codec.
//
// Reading matches members by key exactly or ignoring letter case, ignores unknown members, leaves
// a field unchanged for null and fails on a value of the wrong JSON type. Writing gives compact
// JSON with every key in field order and the record escaping rules (see json_writer.h).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answer_reader.h"
#include "base/error.h"
#include "records/timestamp.h"

namespace vantor::records {

struct Upload {
  std::int64_t Type = 0;
  std::string Id;
  std::string Expire;
  std::string File;
  std::optional<std::vector<std::string>> Members;  // absent: written as null
  Timestamp Created;                                // JSON key "uploaded"
  std::string Context;
  std::string Description;
  std::string Url;
};

struct Form {
  std::int64_t Type = 0;
  std::string Id;
  std::string Expire;
  std::string Description;
  Timestamp Created;  // JSON key "uploaded"
  std::string Context;
  std::string Url;
  std::string Notify;
};

// The outcome triple (success, message, code) is the status envelope of answer_reader.h.
using Result = Envelope;

// The answer body: the two lists beside the Result members. A null element of a list is kept as
// an empty pointer; every reader must allow for it. An empty list stands for "no list".
struct Response : Result {
  std::vector<std::shared_ptr<Upload>> Uploads;
  std::vector<std::shared_ptr<Form>> Forms;
};

// Decodes an answer body. The error text is the decoder's own message. A top-level null gives
// an empty Response.
std::expected<Response, Error> DecodeResponse(std::string_view json);

// A sink that builds the lists of `into` during a one-pass read of an answer body (ReadAnswer);
// the Result members stay as they are (the pass gives them as its envelope).
std::unique_ptr<RecordSink> ResponseBuilder(Response& into);

// Decodes one record over `into`: members present in json replace its fields, the others keep
// their values. On error `into` may be partly changed; decode over a copy to keep it intact.
Error DecodeUpload(std::string_view json, Upload& into);
Error DecodeForm(std::string_view json, Form& into);

// Compact JSON of a record, every key in field order, with the record escaping rules.
std::expected<std::string, Error> EncodeUpload(const Upload& upload);
std::expected<std::string, Error> EncodeForm(const Form& form);
// The answer body: uploads, forms, success, message, code. An empty list is written as null.
std::expected<std::string, Error> EncodeResponse(const Response& response);

}  // namespace vantor::records
