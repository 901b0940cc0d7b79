// The server side's operations on the records: one interface over uploads and forms (Dbentry),
// the searches of the listing filter, the context of a change's body, the stored JSON form, and
// adding an entry to an answer.
//
// None of them changes the record it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "records/types.h"

namespace re2 {
class RE2;
}

namespace vantor::devserver {

// The Context of a copy of the record after decoding j over it; error "unable to unmarshal
// json: ..." when j does not decode.
std::expected<std::string, Error> Getcontext(const records::Upload& upload, std::string_view j);
std::expected<std::string, Error> Getcontext(const records::Form& form, std::string_view j);

inline bool IsType(const records::Upload& upload, std::int64_t t) { return upload.Type == t; }
inline bool IsType(const records::Form& form, std::int64_t t) { return form.Type == t; }

// The record's JSON form; error "json marshalling failure: ..." when it cannot be written.
std::expected<std::string, Error> Marshal(const records::Upload& upload);
std::expected<std::string, Error> Marshal(const records::Form& form);

// Unanchored searches of one field: Created as String(), Description, Expire, File.
bool MatchCreated(const records::Upload& upload, const re2::RE2& r);
bool MatchDescription(const records::Upload& upload, const re2::RE2& r);
bool MatchExpire(const records::Upload& upload, const re2::RE2& r);
bool MatchFile(const records::Upload& upload, const re2::RE2& r);
bool MatchCreated(const records::Form& form, const re2::RE2& r);
bool MatchDescription(const records::Form& form, const re2::RE2& r);
bool MatchExpire(const records::Form& form, const re2::RE2& r);
// A form has no file: always false.
bool MatchFile(const records::Form& form, const re2::RE2& r);

// An upload or a form, held by value or by reference; or no entry at all (also what a null
// reference gives). On no entry the operations report an error or false and never crash.
class Dbentry {
 public:
  Dbentry() = default;
  Dbentry(records::Upload value) : entry_(std::move(value)) {}  // NOLINT: implicit by design
  Dbentry(records::Form value) : entry_(std::move(value)) {}    // NOLINT
  Dbentry(std::shared_ptr<records::Upload> ref);                // NOLINT
  Dbentry(std::shared_ptr<records::Form> ref);                  // NOLINT

  // The record, or nullptr when the entry is not of that kind.
  const records::Upload* upload() const;
  const records::Form* form() const;
  bool empty() const { return upload() == nullptr && form() == nullptr; }

  std::expected<std::string, Error> Getcontext(std::string_view j) const;
  bool IsType(std::int64_t t) const;
  std::expected<std::string, Error> Marshal() const;
  bool MatchCreated(const re2::RE2& r) const;
  bool MatchDescription(const re2::RE2& r) const;
  bool MatchExpire(const re2::RE2& r) const;
  bool MatchFile(const re2::RE2& r) const;

 private:
  friend void Append(records::Response& response, const Dbentry& entry);
  std::variant<std::monostate, records::Upload, records::Form, std::shared_ptr<records::Upload>,
               std::shared_ptr<records::Form>>
      entry_;
};

// Adds the entry's record at the end of its list of the answer: a reference is shared, a value
// is copied. No entry changes nothing.
void Append(records::Response& response, const Dbentry& entry);

}  // namespace vantor::devserver
