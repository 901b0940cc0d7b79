/*
 * Appends JSON text to a caller's string, which is never cleared here. Strings are scanned once:
 * bytes that need no escape gather into a run that is copied in one piece when an escape or the
 * end comes. The object writer's keys and string values pass through the same routine.
 */
#include "records/json_writer.h"

#include <charconv>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vantor::records {
namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  text::AppendHex(out, code, 4);
}

}  // namespace

// `text` must not point into `out`, since the reserve may move its buffer.
void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  std::size_t plain_from = 0;  // start of the run of bytes that are copied as they are
  // Leaves plain_from alone; each caller sets it past the replaced bytes, or they would be copied
  // too.
  const auto flush = [&] { out.append(text.data() + plain_from, i - plain_from); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = text::Utf8SequenceLength(text, i);
      if (len == 0) {
        flush();
        out += "\\ufffd";
        plain_from = ++i;
        continue;
      }
      // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript.
      if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
        flush();
        appendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
        plain_from = i;
        continue;
      }
      i += len;
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        break;
    }
    if (escape == nullptr && c >= 0x20 && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    flush();
    if (escape != nullptr) {
      out += escape;
    } else {
      appendUnicodeEscape(out, c);
    }
    plain_from = ++i;
  }
  flush();
  out += '"';
}

void JsonObjectWriter::Int(std::string_view key, std::int64_t value) {
  Key(key);
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot fail; it
  // writes no terminator.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

}  // namespace vantor::records
