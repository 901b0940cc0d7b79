// The records that client and server exchange as JSON: Upload, Form, Result and the answer body
// Response, plus their JSON codec.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"

namespace vantor::common {

struct Upload {
  std::int64_t Type = 0;
  std::string Id;
  std::string Expire;
  std::string File;
  std::optional<std::vector<std::string>> Members;  // absent: written as null
  Timestamp Created;                                 // JSON key "uploaded"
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

struct Result {
  bool Success = false;
  std::string Message;
  std::int64_t Code = 0;
};

// The answer body: the two lists beside the Result members. A null element of a list is kept as
// an empty pointer; every reader must allow for it.
struct Response : Result {
  std::vector<std::shared_ptr<Upload>> Uploads;
  std::vector<std::shared_ptr<Form>> Forms;
};

// Decodes an answer body. The error text is the decoder's own message.
std::expected<Response, Error> DecodeResponse(std::string_view json);

// Compact JSON of a record, every key in field order, with the record escaping rules.
std::expected<std::string, Error> EncodeUpload(const Upload& upload);
std::expected<std::string, Error> EncodeForm(const Form& form);

}  // namespace vantor::common
