/*
 * Gives one set of operations over a stored record that is either an upload or a form: reading a
 * context out of JSON, encoding, and matching fields against a regular expression. Free overloads
 * do the work for each record type, sharing the small helpers at the top. Dbentry keeps its record
 * in a variant, by value or by shared pointer, and its members find out which type is there and
 * forward to the matching overload. An entry without a record gives an error or false, and Append
 * adds nothing for it.
 */
#include "dbentry.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace vantor::devserver {

using records::Form;
using records::Upload;

namespace {

template <typename Record, typename DecodeFn>
std::expected<std::string, Error> contextAfter(const Record& record, std::string_view j,
                                               DecodeFn decode_into) {
  // Decoding goes into a copy, so the caller's record stays unchanged even if decoding fails
  // halfway. Fields the decoder does not write keep the record's values, the context among them.
  Record copy = record;
  if (Error err = decode_into(j, copy)) {
    return std::unexpected(Error(fmt::format("unable to unmarshal json: {}", err.message())));
  }
  return copy.Context;
}

// Passes an encoded text through untouched and puts the common prefix before an error's message,
// so both record types report failures alike.
template <typename Encoded>
std::expected<std::string, Error> marshalled(Encoded encoded) {
  if (!encoded) {
    return std::unexpected(
        Error(fmt::format("json marshalling failure: {}", encoded.error().message())));
  }
  return encoded;
}

// PartialMatch is unanchored: the pattern "b.t" is found inside "ab.txt". A pattern that must
// cover the whole text needs its own ^ and $.
bool search(const std::string& text, const re2::RE2& r) { return re2::RE2::PartialMatch(text, r); }

}  // namespace

std::expected<std::string, Error> Getcontext(const Upload& upload, std::string_view j) {
  return contextAfter(upload, j, records::DecodeUpload);
}
std::expected<std::string, Error> Marshal(const Upload& upload) {
  return marshalled(records::EncodeUpload(upload));
}
bool MatchCreated(const Upload& upload, const re2::RE2& r) {
  return search(upload.Created.String(), r);
}
bool MatchDescription(const Upload& upload, const re2::RE2& r) {
  return search(upload.Description, r);
}
bool MatchExpire(const Upload& upload, const re2::RE2& r) { return search(upload.Expire, r); }
bool MatchFile(const Upload& upload, const re2::RE2& r) { return search(upload.File, r); }

std::expected<std::string, Error> Getcontext(const Form& form, std::string_view j) {
  return contextAfter(form, j, records::DecodeForm);
}
std::expected<std::string, Error> Marshal(const Form& form) {
  return marshalled(records::EncodeForm(form));
}
bool MatchCreated(const Form& form, const re2::RE2& r) { return search(form.Created.String(), r); }
bool MatchDescription(const Form& form, const re2::RE2& r) { return search(form.Description, r); }
bool MatchExpire(const Form& form, const re2::RE2& r) { return search(form.Expire, r); }
// A form has no file to search, so even a pattern that matches empty text gives false.
bool MatchFile(const Form&, const re2::RE2&) { return false; }

Dbentry::Dbentry(std::shared_ptr<Upload> ref) {
  // A null pointer is not stored, so entry_ keeps its default state. Append relies on this, as it
  // pushes a stored pointer without checking it.
  if (ref) entry_ = std::move(ref);
}
Dbentry::Dbentry(std::shared_ptr<Form> ref) {
  if (ref) entry_ = std::move(ref);
}

// The result is borrowed, not owned: it points into this entry or at the shared record, and is
// null when the entry holds no upload.
const Upload* Dbentry::upload() const {
  if (const auto* v = std::get_if<Upload>(&entry_)) return v;
  if (const auto* r = std::get_if<std::shared_ptr<Upload>>(&entry_)) return r->get();
  return nullptr;
}

const Form* Dbentry::form() const {
  if (const auto* v = std::get_if<Form>(&entry_)) return v;
  if (const auto* r = std::get_if<std::shared_ptr<Form>>(&entry_)) return r->get();
  return nullptr;
}

namespace {
Error noEntry() { return Error("no entry"); }
}  // namespace

// The members below share their names with the free operations, so those are named in full.

std::expected<std::string, Error> Dbentry::Getcontext(std::string_view j) const {
  // The variant holds one alternative at a time, so at most one of these two lookups succeeds and
  // their order does not matter.
  if (const Upload* u = upload()) return devserver::Getcontext(*u, j);
  if (const Form* f = form()) return devserver::Getcontext(*f, j);
  // Uses the prefix of a real decoding failure, giving "unable to unmarshal json: no entry".
  return std::unexpected(Error(fmt::format("unable to unmarshal json: {}", noEntry().message())));
}

bool Dbentry::IsType(std::int64_t t) const {
  if (const Upload* u = upload()) return devserver::IsType(*u, t);
  if (const Form* f = form()) return devserver::IsType(*f, t);
  return false;
}

std::expected<std::string, Error> Dbentry::Marshal() const {
  if (const Upload* u = upload()) return devserver::Marshal(*u);
  if (const Form* f = form()) return devserver::Marshal(*f);
  return std::unexpected(Error(fmt::format("json marshalling failure: {}", noEntry().message())));
}

bool Dbentry::MatchCreated(const re2::RE2& r) const {
  if (const Upload* u = upload()) return devserver::MatchCreated(*u, r);
  if (const Form* f = form()) return devserver::MatchCreated(*f, r);
  return false;
}

bool Dbentry::MatchDescription(const re2::RE2& r) const {
  if (const Upload* u = upload()) return devserver::MatchDescription(*u, r);
  if (const Form* f = form()) return devserver::MatchDescription(*f, r);
  return false;
}

bool Dbentry::MatchExpire(const re2::RE2& r) const {
  if (const Upload* u = upload()) return devserver::MatchExpire(*u, r);
  if (const Form* f = form()) return devserver::MatchExpire(*f, r);
  return false;
}

bool Dbentry::MatchFile(const re2::RE2& r) const {
  if (const Upload* u = upload()) return devserver::MatchFile(*u, r);
  if (const Form* f = form()) return devserver::MatchFile(*f, r);
  return false;
}

void Append(records::Response& response, const Dbentry& entry) {
  // Looks into the variant itself because upload() and form() return raw pointers, which cannot
  // share ownership. A shared record goes into the response as the same object, so later changes
  // to it show there.
  if (const auto* ref = std::get_if<std::shared_ptr<Upload>>(&entry.entry_)) {
    response.Uploads.push_back(*ref);
  } else if (const auto* value = std::get_if<Upload>(&entry.entry_)) {
    // A record held by value is copied to a new shared object, which makes the response
    // independent of the entry's lifetime.
    response.Uploads.push_back(std::make_shared<Upload>(*value));
  } else if (const auto* form_ref = std::get_if<std::shared_ptr<Form>>(&entry.entry_)) {
    response.Forms.push_back(*form_ref);
  } else if (const auto* form_value = std::get_if<Form>(&entry.entry_)) {
    response.Forms.push_back(std::make_shared<Form>(*form_value));
  }
  // No entry: nothing to add.
}

}  // namespace vantor::devserver
