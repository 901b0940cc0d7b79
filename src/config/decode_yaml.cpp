// YAML through yaml-cpp, with the scalars resolved by the YAML 1.2 core schema: plain true/false,
// null and ~, integers (0o and 0x too) and floats become typed values; quoted scalars and
// everything else stay text. Only the first document counts. A key given twice is an error, as
// YAML requires keys to be unique.
//
// yaml-cpp bounds its own recursion (it throws DeepRecursion); the conversion below bounds the
// depth again and caps the values that aliases may expand to, so that a few lines of anchors
// cannot stand for billions of values.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "config/decode.h"
#include "config/decode_util.h"

namespace vantor::config {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

struct Budget {
  std::size_t ValuesLeft;
};

Error At(const YAML::Node& node, std::string_view message) {
  return detail::LineError(node.Mark().line + 1, message);
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return text::HexDigitValue(c) >= 0; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!AllOf(s.substr(i), IsDigit)) return false;
    i = s.size();
  }
  return i == s.size();
}

// A plain scalar's value by the core schema.
Table Resolve(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;

  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 0;
  if (AllOf(digits, IsDigit)) {
    base = 10;
  } else if (s.starts_with("0o") && AllOf(digits.substr(2), IsOctal)) {
    base = 8, digits.remove_prefix(2);
  } else if (s.starts_with("0x") && AllOf(digits.substr(2), IsHex)) {
    base = 16, digits.remove_prefix(2);
  }
  if (base != 0) {
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      if (!negative) {
        if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
          return static_cast<std::int64_t>(magnitude);
        }
        return magnitude;
      }
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        return static_cast<std::int64_t>(0 - magnitude);
      }
    }
    return s;  // too large for any integer: keep the text as written
  }

  if (IsCoreFloat(s)) {
    double value = 0;
    std::string_view body = s;
    if (body[0] == '+') body.remove_prefix(1);
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc() && end == body.data() + body.size()) return value;
    return s;
  }
  std::string_view rest = s;
  bool minus = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    minus = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    return minus ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return s;
}

std::expected<Table, Error> Convert(const YAML::Node& node, int depth, Budget& budget) {
  if (depth > kMaxDepth) return std::unexpected(At(node, detail::TooDeep()));
  if (budget.ValuesLeft == 0) {
    return std::unexpected(At(node, "aliases expand to too many values"));
  }
  --budget.ValuesLeft;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return nullptr;
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      if (tag == "!" || tag == kStrTag) return node.Scalar();
      return Resolve(node.Scalar());
    }
    case YAML::NodeType::Sequence: {
      Table out = Table::array();
      for (const auto& element : node) {
        auto value = Convert(element, depth + 1, budget);
        if (!value) return value;
        out.push_back(std::move(*value));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      Table out = Table::object();
      for (const auto& pair : node) {
        if (!pair.first.IsScalar()) return std::unexpected(At(pair.first, "a key is not a text"));
        const std::string& key = pair.first.Scalar();
        if (out.contains(key)) {
          return std::unexpected(At(pair.first, fmt::format("key \"{}\" is given twice", key)));
        }
        auto value = Convert(pair.second, depth + 1, budget);
        if (!value) return value;
        out[key] = std::move(*value);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<Table, Error> DecodeYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull() || !root.IsDefined()) return Table::object();
    if (!root.IsMap()) return std::unexpected(At(root, "the document is not a mapping"));
    // Without aliases a document has fewer values than characters; with them it may have a few
    // times more, but not the exponential number that nested aliases can describe.
    Budget budget{2 * text.size() + 1024};
    return Convert(root, 0, budget);
  } catch (const YAML::DeepRecursion& e) {
    return std::unexpected(detail::LineError(e.mark.line + 1, detail::TooDeep()));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return std::unexpected(Error(e.msg));
    return std::unexpected(
        Error(fmt::format("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg)));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

}  // namespace vantor::config
