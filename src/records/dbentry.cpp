// The record operations of the Dbentry interface and Response::Append.
#include <fmt/format.h>
#include <re2/re2.h>

#include "records/types.h"

namespace vantor::records {
namespace {

// Decodes into a copy, so the record itself stays as it was even when decoding fails halfway. A
// context that the decoding leaves untouched is the record's own.
template <typename Record, typename DecodeFn>
std::expected<std::string, Error> contextAfter(const Record& record, std::string_view j,
                                               DecodeFn decodeInto) {
  Record copy = record;
  if (Error err = decodeInto(j, copy)) {
    return std::unexpected(Error(fmt::format("unable to unmarshal json: {}", err.message())));
  }
  return copy.Context;
}

// Passes a finished text through and rewrites only the error, so that Upload and Form report
// encoding failures with the same prefix.
template <typename Encoded>
std::expected<std::string, Error> marshalled(Encoded encoded) {
  if (!encoded) {
    return std::unexpected(
        Error(fmt::format("json marshalling failure: {}", encoded.error().message())));
  }
  return encoded;
}

// The match is unanchored: the pattern may hit anywhere in the text, and an empty pattern matches
// even an empty text. Callers that want the whole text must anchor the pattern themselves.
bool search(const std::string& text, const re2::RE2& r) { return re2::RE2::PartialMatch(text, r); }

}  // namespace

std::expected<std::string, Error> Upload::Getcontext(std::string_view j) const {
  return contextAfter(*this, j, DecodeUpload);
}
std::expected<std::string, Error> Upload::Marshal() const {
  return marshalled(EncodeUpload(*this));
}
// The pattern sees the String() form, not the JSON form: second 1700000000 in UTC is searched as
// "2023-11-14 22:13:20 +0000 UTC". A local time shows the local offset and abbreviation, so the
// result can depend on TZ.
bool Upload::MatchCreated(const re2::RE2& r) const { return search(Created.String(), r); }
bool Upload::MatchDescription(const re2::RE2& r) const { return search(Description, r); }
bool Upload::MatchExpire(const re2::RE2& r) const { return search(Expire, r); }
bool Upload::MatchFile(const re2::RE2& r) const { return search(File, r); }

std::expected<std::string, Error> Form::Getcontext(std::string_view j) const {
  return contextAfter(*this, j, DecodeForm);
}
std::expected<std::string, Error> Form::Marshal() const { return marshalled(EncodeForm(*this)); }
bool Form::MatchCreated(const re2::RE2& r) const { return search(Created.String(), r); }
bool Form::MatchDescription(const re2::RE2& r) const { return search(Description, r); }
bool Form::MatchExpire(const re2::RE2& r) const { return search(Expire, r); }
// False whatever the pattern, even an empty one, which would match any text.
bool Form::MatchFile(const re2::RE2&) const { return false; }

// A null pointer is not stored: entry_ keeps its default state. Otherwise the record is shared
// with the caller, not copied.
Dbentry::Dbentry(std::shared_ptr<Upload> ref) {
  if (ref) entry_ = std::move(ref);
}
Dbentry::Dbentry(std::shared_ptr<Form> ref) {
  if (ref) entry_ = std::move(ref);
}

// Hides whether the record is held by value or through a shared pointer. The result is borrowed:
// it must not be used after the entry is reassigned or destroyed. The variant holds one
// alternative at a time, so upload() and form() are never both non-null, and the order in which
// the methods below ask them does not matter.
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
// The cause placed behind the usual prefixes, as in "unable to unmarshal json: no entry", so an
// empty entry fails in the same form as a bad record.
Error noEntry() { return Error("no entry"); }
}  // namespace

std::expected<std::string, Error> Dbentry::Getcontext(std::string_view j) const {
  if (const Upload* u = upload()) return u->Getcontext(j);
  if (const Form* f = form()) return f->Getcontext(j);
  return std::unexpected(Error(fmt::format("unable to unmarshal json: {}", noEntry().message())));
}

bool Dbentry::IsType(std::int64_t t) const {
  if (const Upload* u = upload()) return u->IsType(t);
  if (const Form* f = form()) return f->IsType(t);
  return false;
}

std::expected<std::string, Error> Dbentry::Marshal() const {
  if (const Upload* u = upload()) return u->Marshal();
  if (const Form* f = form()) return f->Marshal();
  return std::unexpected(Error(fmt::format("json marshalling failure: {}", noEntry().message())));
}

// Without an entry the result is false even for a pattern that matches empty text; the other Match
// methods do the same.
bool Dbentry::MatchCreated(const re2::RE2& r) const {
  if (const Upload* u = upload()) return u->MatchCreated(r);
  if (const Form* f = form()) return f->MatchCreated(r);
  return false;
}

bool Dbentry::MatchDescription(const re2::RE2& r) const {
  if (const Upload* u = upload()) return u->MatchDescription(r);
  if (const Form* f = form()) return f->MatchDescription(r);
  return false;
}

bool Dbentry::MatchExpire(const re2::RE2& r) const {
  if (const Upload* u = upload()) return u->MatchExpire(r);
  if (const Form* f = form()) return f->MatchExpire(r);
  return false;
}

bool Dbentry::MatchFile(const re2::RE2& r) const {
  if (const Upload* u = upload()) return u->MatchFile(r);
  if (const Form* f = form()) return f->MatchFile(r);
  return false;
}

// A shared record goes into the list as the same object, so later changes to it show in both
// places. A record held by value is copied into a new object, and the list is then independent of
// the entry.
void Response::Append(const Dbentry& entry) {
  if (const auto* ref = std::get_if<std::shared_ptr<Upload>>(&entry.entry_)) {
    Uploads.push_back(*ref);
  } else if (const auto* value = std::get_if<Upload>(&entry.entry_)) {
    Uploads.push_back(std::make_shared<Upload>(*value));
  } else if (const auto* formRef = std::get_if<std::shared_ptr<Form>>(&entry.entry_)) {
    Forms.push_back(*formRef);
  } else if (const auto* formValue = std::get_if<Form>(&entry.entry_)) {
    Forms.push_back(std::make_shared<Form>(*formValue));
  }
  // No entry: nothing to add.
}

}  // namespace vantor::records
