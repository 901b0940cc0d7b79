/*
 * Decodes answer bodies chunk by chunk: one class undoes gzip, the other converts text to UTF-8.
 * Each takes a series of Feed calls followed by one Finish, which checks for truncation in the
 * gzip case and flushes held bytes in the character set case. CharsetDecoder gathers the head of
 * the body until Decide can ask DeclaredCharset for a set, then either converts through iconv or
 * passes bytes along. An iconv_t of -1 means that no converter is open, both before the decision
 * and when the body passes unchanged.
 */
#include "http/decode.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vantor::http {
namespace {

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The value after "charset" "=" at `at` in lower-case text, unquoted.
std::string CharsetValueAt(std::string_view text, std::size_t at) {
  std::size_t i = at + 7;  // past "charset"
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The word appeared without a value; the empty result makes the callers search on for a later
  // "charset".
  if (i >= text.size() || text[i] != '=') return "";
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  char quote = 0;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) quote = text[i++];
  std::size_t end = i;
  while (end < text.size()) {
    const char c = text[end];
    // A quoted value runs to the same quote mark; an unquoted one stops at whatever can follow it
    // in a header or a tag. Both `charset="utf-8"` and `charset=utf-8;` give "utf-8".
    if (quote ? c == quote
              : (c == ' ' || c == ';' || c == '"' || c == '\'' || c == '>' || c == '/' || c == ','))
      break;
    ++end;
  }
  return std::string(Trim(text.substr(i, end - i)));
}

std::string ContentTypeCharset(std::string_view content_type) {
  const std::string lower = text::AsciiLower(content_type);
  const std::size_t semicolon = lower.find(';');
  // Parameters start after the semicolon, so the media type itself is never searched.
  if (semicolon == std::string::npos) return "";
  for (std::size_t at = lower.find("charset", semicolon); at != std::string::npos;
       at = lower.find("charset", at + 1)) {
    std::string value = CharsetValueAt(lower, at);
    if (!value.empty()) return value;
  }
  return "";
}

// A simple prescan of <meta charset=...> and <meta http-equiv=... content="...; charset=...">.
std::string MetaCharset(std::string_view head) {
  const std::string lower = text::AsciiLower(head);
  for (std::size_t tag = lower.find("<meta"); tag != std::string::npos;
       tag = lower.find("<meta", tag + 5)) {
    const std::size_t end = lower.find('>', tag);
    // A tag cut off by the end of the head is searched as far as it goes.
    const std::string_view inside = std::string_view(lower).substr(
        tag, end == std::string::npos ? std::string::npos : end - tag);
    for (std::size_t at = inside.find("charset"); at != std::string::npos;
         at = inside.find("charset", at + 1)) {
      std::string value = CharsetValueAt(inside, at);
      if (!value.empty()) return value;
    }
  }
  return "";
}

bool IsUtf8Label(const std::string& label) {
  static constexpr std::array<std::string_view, 6> kLabels{
      "utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};
  return std::find(kLabels.begin(), kLabels.end(), label) != kLabels.end();
}

// Browsers read Latin-1 and ASCII labels as windows-1252, and servers rely on that.
std::string IconvName(const std::string& label) {
  static constexpr std::array<std::string_view, 17> kWindows1252{
      "iso-8859-1", "latin1",     "l1",          "ascii",           "us-ascii",      "iso_8859-1",
      "iso8859-1",  "iso88591",   "cp1252",      "windows-1252",    "x-cp1252",      "cp819",
      "ibm819",     "iso-ir-100", "csisolatin1", "iso_8859-1:1987", "ansi_x3.4-1968"};
  if (std::find(kWindows1252.begin(), kWindows1252.end(), label) != kWindows1252.end())
    return "WINDOWS-1252";
  // Plain "utf-16" is read as little-endian here; a byte-order mark has already been honoured by
  // DeclaredCharset before any label is considered.
  if (label == "utf-16" || label == "utf-16le") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  return label;
}

// Opens and closes a trial converter, because iconv offers no other portable way to ask whether it
// supports a name.
bool IconvKnows(const std::string& name) {
  // iconv reads the name up to a NUL; a label holding one would pass for its first part.
  if (name.find('\0') != std::string::npos) return false;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
// format. The zeroed stream_ selects zlib's default allocators.
GzipDecoder::GzipDecoder() { inflateInit2(&stream_, 16 + MAX_WBITS); }
GzipDecoder::~GzipDecoder() { inflateEnd(&stream_); }

vantor::Error GzipDecoder::Feed(std::string_view in, std::string& out) {
  if (!in.empty()) seen_input_ = true;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream_.avail_in = static_cast<uInt>(in.size());
  std::array<char, 64 * 1024> buffer;
  while (stream_.avail_in > 0) {
    // The reset waits until more input is present, so a body that stops exactly at the end of a
    // member leaves ended_ true for Finish.
    if (ended_) {
      // Another member follows the one that just ended.
      inflateReset(&stream_);
      ended_ = false;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream_.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream_, Z_NO_FLUSH);
    // Appended before the status is examined, so bytes decoded ahead of a corrupt spot reach `out`
    // even though an error is returned.
    out.append(buffer.data(), buffer.size() - stream_.avail_out);
    if (status == Z_STREAM_END) {
      // Z_BUF_ERROR only says that this call could make no progress; zlib does not treat it as
      // fatal.
      ended_ = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return vantor::Error(std::string("gzip: ") +
                           (stream_.msg != nullptr ? stream_.msg : "invalid data"));
    }
  }
  return {};
}

vantor::Error GzipDecoder::Finish() {
  if (seen_input_ && !ended_) return vantor::Error("unexpected EOF");
  return {};
}

std::string DeclaredCharset(std::string_view content_type, std::string_view head) {
  const std::string type = text::AsciiLower(content_type);
  // Matched as substrings, so "application/problem+json" and "application/javascript" qualify.
  // Other types return empty before the body is looked at, which keeps binary data from being
  // converted.
  static constexpr std::array<std::string_view, 5> kTextual{"text", "json", "xml", "html", "java"};
  if (std::none_of(kTextual.begin(), kTextual.end(),
                   [&](std::string_view word) { return type.find(word) != std::string::npos; })) {
    return "";
  }
  head = head.substr(0, kCharsetSniffBytes);
  // A UTF-8 mark settles the matter, even against a label naming another set.
  if (head.starts_with("\xEF\xBB\xBF")) return "";
  if (head.starts_with("\xFE\xFF")) return "UTF-16BE";
  if (head.starts_with("\xFF\xFE")) return "UTF-16LE";
  // The header's label is tried first. If iconv does not know it, the meta label still gets its
  // chance; a UTF-8 label ends the search at once.
  for (const std::string& label : {ContentTypeCharset(content_type), MetaCharset(head)}) {
    if (label.empty()) continue;
    if (IsUtf8Label(label)) return "";
    const std::string name = IconvName(label);
    if (IconvKnows(name)) return name;
  }
  return "";
}

CharsetDecoder::~CharsetDecoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

// Runs once per body. decided_ is set even when no set is found, since that outcome too must stop
// Feed from holding bytes back.
void CharsetDecoder::Decide() {
  decided_ = true;
  const std::string name = DeclaredCharset(content_type_, pending_);
  if (name.empty()) return;
  cd_ = iconv_open("UTF-8", name.c_str());
  // The mark only announced the set; it is not part of the text.
  if ((name == "UTF-16BE" && pending_.starts_with("\xFE\xFF")) ||
      (name == "UTF-16LE" && pending_.starts_with("\xFF\xFE"))) {
    pending_.erase(0, 2);
  }
}

void CharsetDecoder::Feed(std::string_view in, std::string& out) {
  if (decided_ && cd_ == reinterpret_cast<iconv_t>(-1)) {
    out.append(in);  // nothing to convert: no detour through pending_
    return;
  }
  pending_.append(in);
  if (!decided_) {
    // Until enough has arrived nothing is written: after chunks of 600 and 600 bytes, the first
    // call outputs nothing and the second decides and handles all 1200.
    if (pending_.size() < kCharsetSniffBytes) return;
    Decide();
  }
  Convert(out, false);
}

void CharsetDecoder::Finish(std::string& out) {
  // A body shorter than the sniff size reaches its end undecided, so the choice is made from what
  // there is.
  if (!decided_) Decide();
  Convert(out, true);
}

// Converts what it can of pending_ and keeps the unread rest. `last` says that no more input will
// come, so an incomplete sequence can no longer be waited for.
void CharsetDecoder::Convert(std::string& out, bool last) {
  if (cd_ == reinterpret_cast<iconv_t>(-1)) {
    out += pending_;
    pending_.clear();
    return;
  }
  std::array<char, 16 * 1024> buffer;
  char* in = pending_.data();
  std::size_t in_left = pending_.size();
  while (in_left > 0) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    const std::size_t done = iconv(cd_, &in, &in_left, &to, &to_left);
    // What iconv wrote, with any sequence that is not valid UTF-8 replaced: iconv writes code
    // points past U+10FFFF that some sets (UCS-4, and its own lenient UTF-8 reader) let through.
    text::AppendValidUtf8(out, std::string_view(buffer.data(), buffer.size() - to_left));
    if (done != static_cast<std::size_t>(-1)) break;
    // The output buffer is full; iconv has already advanced `in`, and the next round starts with
    // an empty buffer.
    if (errno == E2BIG) continue;
    if (errno == EINVAL && !last) break;  // the rest of a sequence is still to come
    // An invalid (or, at the end, incomplete) sequence: replace one byte and go on.
    out += kReplacement;
    // iconv leaves `in` at the start of the offending sequence, so skipping one byte moves past it
    // and guarantees progress.
    ++in;
    --in_left;
  }
  // Five bytes of UTF-16LE text normally convert as four, leaving in_left at 1; the fifth byte
  // stays here to be joined with the next chunk.
  pending_.erase(0, pending_.size() - in_left);
}

}  // namespace vantor::http
