// The records that client and server exchange as JSON: Upload, Form, Result and the answer body
// Response, plus their JSON codec and the record operations that the server side uses (Dbentry).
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
#include <variant>
#include <vector>

#include "common/answer_reader.h"
#include "common/error.h"
#include "common/timestamp.h"

namespace re2 {
class RE2;
}

namespace vantor::common {

// The operations shared by Upload and Form (the Dbentry operations) never change the record.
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

  // The Context of a copy of this record after decoding j over it; error "unable to unmarshal
  // json: ..." when j does not decode.
  std::expected<std::string, Error> Getcontext(std::string_view j) const;
  bool IsType(std::int64_t t) const { return Type == t; }
  // The record's JSON form; error "json marshalling failure: ..." when it cannot be written.
  std::expected<std::string, Error> Marshal() const;
  // Unanchored searches of one field: Created as String(), Description, Expire, File.
  bool MatchCreated(const re2::RE2& r) const;
  bool MatchDescription(const re2::RE2& r) const;
  bool MatchExpire(const re2::RE2& r) const;
  bool MatchFile(const re2::RE2& r) const;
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

  std::expected<std::string, Error> Getcontext(std::string_view j) const;
  bool IsType(std::int64_t t) const { return Type == t; }
  std::expected<std::string, Error> Marshal() const;
  bool MatchCreated(const re2::RE2& r) const;
  bool MatchDescription(const re2::RE2& r) const;
  bool MatchExpire(const re2::RE2& r) const;
  // A form has no file: always false.
  bool MatchFile(const re2::RE2& r) const;
};

// An upload or a form, held by value or by reference; or no entry at all (also what a null
// reference gives). On no entry the operations report an error or false and never crash.
class Dbentry {
 public:
  Dbentry() = default;
  Dbentry(Upload value) : entry_(std::move(value)) {}  // NOLINT: implicit by design
  Dbentry(Form value) : entry_(std::move(value)) {}    // NOLINT
  Dbentry(std::shared_ptr<Upload> ref);                // NOLINT
  Dbentry(std::shared_ptr<Form> ref);                  // NOLINT

  // The record, or nullptr when the entry is not of that kind.
  const Upload* upload() const;
  const Form* form() const;
  bool empty() const { return upload() == nullptr && form() == nullptr; }

  std::expected<std::string, Error> Getcontext(std::string_view j) const;
  bool IsType(std::int64_t t) const;
  std::expected<std::string, Error> Marshal() const;
  bool MatchCreated(const re2::RE2& r) const;
  bool MatchDescription(const re2::RE2& r) const;
  bool MatchExpire(const re2::RE2& r) const;
  bool MatchFile(const re2::RE2& r) const;

 private:
  friend struct Response;
  std::variant<std::monostate, Upload, Form, std::shared_ptr<Upload>, std::shared_ptr<Form>> entry_;
};

// The outcome triple (success, message, code) is the status envelope of answer_reader.h.
using Result = Envelope;

// The answer body: the two lists beside the Result members. A null element of a list is kept as
// an empty pointer; every reader must allow for it. An empty list stands for "no list".
struct Response : Result {
  std::vector<std::shared_ptr<Upload>> Uploads;
  std::vector<std::shared_ptr<Form>> Forms;

  // Adds the entry's record at the end of its list: a reference is shared, a value is copied.
  // No entry changes nothing.
  void Append(const Dbentry& entry);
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

}  // namespace vantor::common
