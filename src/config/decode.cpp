#include "config/decode.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "config/decode_util.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace vantor::config {
namespace {

// Offset of the first byte that is not part of a valid UTF-8 sequence (or is NUL), or npos.
// Overlong forms, surrogates and values past U+10FFFF are invalid.
std::size_t FirstInvalid(std::string_view text, bool* is_nul) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\0') {
      *is_nul = true;
      return i;
    }
    const std::size_t len = text::Utf8SequenceLength(text, i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

bool ValidUtf8(std::string_view text) {
  bool nul = false;
  return FirstInvalid(text, &nul) == std::string_view::npos;
}

// A decoder's message with every byte that is not valid UTF-8 written as \xNN: the messages of
// the libraries may quote the text around an error, cut in the middle of a character.
Error Printable(const Error& error) {
  std::string_view rest = error.message();
  std::string out;
  while (!rest.empty()) {
    bool nul = false;
    const std::size_t bad = FirstInvalid(rest, &nul);
    out.append(rest.substr(0, bad));
    if (bad == std::string_view::npos) break;
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(rest[bad]));
    rest.remove_prefix(bad + 1);
  }
  return Error(std::move(out));
}

// Lower-cases by Unicode simple case mapping; `text` is valid UTF-8.
std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code;
    utf8proc_ssize_t used = utf8proc_iterate(s, left, &code);
    if (used <= 0) break;  // cannot happen on validated text
    if (code < 0x80) {
      out += text::AsciiLower(static_cast<char>(code));
    } else {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(code), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    }
    s += used;
    left -= used;
  }
  return out;
}

// Rebuilds `value` with lower-case keys, checking that decoded texts (which may come from escapes)
// are valid UTF-8 and that the nesting stays within bounds.
std::expected<Table, Error> Normalize(Table&& value, int depth) {
  if (depth > kMaxDepth) return std::unexpected(Error(detail::TooDeep()));
  if (value.is_string()) {
    if (!ValidUtf8(value.get_ref<const std::string&>())) {
      return std::unexpected(Error("a value is not valid UTF-8"));
    }
    return std::move(value);
  }
  if (value.is_array()) {
    for (auto& element : value) {
      auto normal = Normalize(std::move(element), depth + 1);
      if (!normal) return normal;
      element = std::move(*normal);
    }
    return std::move(value);
  }
  if (!value.is_object()) return std::move(value);
  Table out = Table::object();
  for (auto& [key, member] : value.items()) {
    if (!ValidUtf8(key)) return std::unexpected(Error("a key is not valid UTF-8"));
    auto normal = Normalize(std::move(member), depth + 1);
    if (!normal) return normal;
    out[Lower(key)] = std::move(*normal);
  }
  return out;
}

// The shortest digits that read back as `number`, laid out without an exponent: 1e23 becomes
// 1 and 23 zeros. (Fixed notation from to_chars would write out the binary value exactly,
// 99999999999999991611392, which is not what the file said.)
std::string PlainDecimal(double number) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t e = sci.find('e');
  if (result.ec != std::errc() || e == std::string_view::npos) return std::string(sci);  // inf, nan
  std::string out;
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The value is 0.DIGITS times ten to the power of `point`.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace

Decoder DecoderFor(std::string_view extension) {
  if (extension == "json") return DecodeJson;
  if (extension == "toml") return DecodeToml;
  if (extension == "yaml" || extension == "yml") return DecodeYaml;
  if (extension == "properties" || extension == "props" || extension == "prop") {
    return DecodeProperties;
  }
  if (extension == "hcl" || extension == "tfvars") return DecodeHcl;
  if (extension == "dotenv" || extension == "env") return DecodeDotenv;
  if (extension == "ini") return DecodeIni;
  return nullptr;
}

std::expected<Table, Error> Decode(std::string_view extension, std::string_view text) {
  Decoder decoder = DecoderFor(extension);
  if (decoder == nullptr) {
    return std::unexpected(Error(fmt::format("no decoder for the type {}", extension)));
  }
  // Checked up front so that no decoder (inih reads C strings) sees a NUL, and so that every
  // format refuses binary garbage the same way.
  bool nul = false;
  std::size_t bad = FirstInvalid(text, &nul);
  if (bad != std::string_view::npos) {
    return std::unexpected(
        detail::LineError(detail::LineAt(text, bad), nul ? "NUL byte" : "invalid UTF-8"));
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto table = decoder(text);
  if (!table) return std::unexpected(Printable(table.error()));
  if (!table->is_object()) return std::unexpected(Error("the top level is not a table"));
  return Normalize(std::move(*table), 0);
}

std::optional<std::string> ValueText(const Table& value) {
  switch (value.type()) {
    case Table::value_t::null:
    case Table::value_t::discarded:
      return std::nullopt;
    case Table::value_t::string:
      return value.get_ref<const std::string&>();
    case Table::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Table::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Table::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Table::value_t::number_float:
      return PlainDecimal(value.get<double>());
    case Table::value_t::array:
    case Table::value_t::object:
    case Table::value_t::binary:
      return value.dump(-1, ' ', false, Table::error_handler_t::replace);
  }
  return std::nullopt;
}

}  // namespace vantor::config
