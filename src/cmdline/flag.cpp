/*
 * Parses flag values, writes them into the caller's fields and finds the part of a value that
 * counts as secret. Each constructor fixes a flag's kind, stores the target pointer and the
 * default, and writes that default through the pointer. Later, Set picks a parser by kind, wraps
 * the parser's short reason in the full message on failure, and otherwise writes the field and
 * sets changed_. FlagSet builds the flags on the heap and hands out references and raw pointers to
 * them, which stay good only while the set lives.
 */
#include "cmdline/flag.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "text/quote.h"

namespace vantor::cmdline {
namespace {

Error syntaxError(std::string_view text) {
  return Error(fmt::format("parsing {}: invalid syntax", text::Quote(text)));
}

Error rangeError(std::string_view text) {
  return Error(fmt::format("parsing {}: value out of range", text::Quote(text)));
}

// The result 99 is larger than any base used here, so ParseInteger's single test d >= base rejects
// foreign characters and too-large digits alike. In base 16, 'f' gives 15 and passes, while 'g'
// gives 16 and fails.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// Only these exact spellings count: "tRUE", "yes" and the empty string are syntax errors.
std::expected<bool, Error> ParseSwitch(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::unexpected(syntaxError(text));
}

std::expected<std::int64_t, Error> ParseInteger(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // The size test keeps a lone "0" in base 10, where it parses as zero. "010" becomes "10" in base
  // 8, giving 8, and "08" fails on its digit. A bare "0x" leaves nothing after the prefix and is
  // caught by the empty check below.
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return std::unexpected(syntaxError(text));

  // Accumulate in unsigned so that the most negative value still fits; remember overflow but keep
  // checking the syntax, because a malformed word is a syntax error whatever its length.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(digitValue(c));
    if (d >= base) return std::unexpected(syntaxError(text));
    if (overflow) continue;
    // Tests value * base + d > limit without computing a product that could wrap. For
    // 9223372036854775808 the last step has value 922337203685477580 and d 8: without a sign
    // (limit - 8) / 10 is 922337203685477579, so it overflows, while with a minus the limit is one
    // higher, the quotient is 922337203685477580 and the digit is accepted.
    if (value > (limit - d) / base) {
      overflow = true;
      continue;
    }
    value = value * base + d;
  }
  if (overflow) return std::unexpected(rangeError(text));
  if (negative) {
    // The magnitude 2^63 has no positive std::int64_t counterpart, so negating it as below would
    // overflow.
    if (value == limit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(value);
  }
  return static_cast<std::int64_t>(value);
}

// The target must not be null and must outlive the flag, because Set and ValueText go through the
// stored pointer later.
Flag::Flag(std::string name, char shorthand, std::string usage, bool* target, bool def)
    : name_(std::move(name)),
      shorthand_(shorthand),
      usage_(std::move(usage)),
      kind_(FlagKind::Switch),
      target_(target),
      default_(def) {
  *target = def;
}

// The text default is copied into default_ first and moved into the target only in the body;
// moving it in the initializer list would leave the target without it.
Flag::Flag(std::string name, char shorthand, std::string usage, std::string* target,
           std::string def)
    : name_(std::move(name)),
      shorthand_(shorthand),
      usage_(std::move(usage)),
      kind_(FlagKind::Text),
      target_(target),
      default_(def) {
  *target = std::move(def);
}

Flag::Flag(std::string name, char shorthand, std::string usage, std::int64_t* target,
           std::int64_t def)
    : name_(std::move(name)),
      shorthand_(shorthand),
      usage_(std::move(usage)),
      kind_(FlagKind::Integer),
      target_(target),
      default_(def) {
  *target = def;
}

std::string Flag::DisplayName() const {
  if (shorthand_ != '\0') return fmt::format("-{}, --{}", shorthand_, name_);
  return "--" + name_;
}

namespace {
struct ToText {
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
};
}  // namespace

std::string Flag::DefaultText() const { return std::visit(ToText{}, default_); }

// Each constructor sets kind_ together with the matching alternative of default_ and target_. The
// std::get calls here and in Set depend on that and would throw on a mismatch.
bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::Switch:
      return !std::get<bool>(default_);
    case FlagKind::Text:
      return std::get<std::string>(default_).empty();
    case FlagKind::Integer:
      return std::get<std::int64_t>(default_) == 0;
  }
  return true;
}

// Reads through the pointer, so it also shows changes made to the field without Set.
std::string Flag::ValueText() const {
  return std::visit([](auto* p) { return ToText{}(*p); }, target_);
}

Error Flag::Set(std::string_view text) {
  Error reason;
  switch (kind_) {
    case FlagKind::Switch: {
      auto v = ParseSwitch(text);
      if (v)
        *std::get<bool*>(target_) = *v;
      else
        reason = v.error();
      break;
    }
    case FlagKind::Integer: {
      auto v = ParseInteger(text);
      if (v)
        *std::get<std::int64_t*>(target_) = *v;
      else
        reason = v.error();
      break;
    }
    case FlagKind::Text:
      *std::get<std::string*>(target_) = std::string(text);
      break;
  }
  if (reason) {
    return Error(fmt::format("invalid argument {} for {} flag: {}", text::Quote(text),
                             text::Quote(DisplayName()), reason.message()));
  }
  // Reached only after a successful store, and also when the new value equals the default.
  changed_ = true;
  return Error();
}

Flag& Flag::MarkSecret() {
  return MarkSecretPart([](std::string_view value) -> std::optional<SecretPart> {
    return SecretPart{0, value.size()};
  });
}

Flag& Flag::MarkSecretPart(SecretPartFinder part) {
  secret_ = std::move(part);
  return *this;
}

// The offset is checked first so that the subtraction cannot wrap, and comparing the length with
// the remainder avoids an overflowing sum. For a 5-byte value, offset 3 with length 4 is refused
// because only 2 bytes remain.
std::optional<SecretPart> Flag::SecretPartOf(std::string_view value) const {
  if (!secret_) return std::nullopt;
  auto part = secret_(value);
  if (part && (part->Offset > value.size() || part->Length > value.size() - part->Offset)) {
    return std::nullopt;
  }
  return part;
}

std::optional<SecretPart> UrlPassword(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = url.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return SecretPart{start + colon + 1, at - colon - 1};
}

// The vector holds pointers, so the returned reference stays valid when later registrations make
// it grow.
Flag& FlagSet::add(std::unique_ptr<Flag> flag) {
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::Switch(bool& target, std::string name, char shorthand, bool def, std::string usage) {
  return add(std::make_unique<Flag>(std::move(name), shorthand, std::move(usage), &target, def));
}

Flag& FlagSet::Text(std::string& target, std::string name, char shorthand, std::string def,
                    std::string usage) {
  return add(std::make_unique<Flag>(std::move(name), shorthand, std::move(usage), &target,
                                    std::move(def)));
}

Flag& FlagSet::Integer(std::int64_t& target, std::string name, char shorthand, std::int64_t def,
                       std::string usage) {
  return add(std::make_unique<Flag>(std::move(name), shorthand, std::move(usage), &target, def));
}

// Names are not checked for duplicates on registration; the earliest flag with the name wins.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

// Without the '\0' test, a search for it would return the first flag that has no short form.
Flag* FlagSet::LookupShorthand(char shorthand) const {
  if (shorthand == '\0') return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

}  // namespace vantor::cmdline
