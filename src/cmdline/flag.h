// Flags of the command tree: switches, text and integer flags bound to caller-owned fields.
//
// A Flag writes straight into the field it is bound to; registering it stores its default there at
// once. Set() parses a value exactly as the command line does and marks the flag as changed, so the
// configuration layering can tell which flags the command line gave. A FlagSet owns the flags of
// one command (its local or its persistent ones) in registration order. Values that must not stay
// visible in the process listing (API keys) are marked secret; the parser then reports where in the
// argument list their values were found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vantor::cmdline {

enum class FlagKind { Switch, Text, Integer };

// Bytes [offset, offset + length) of a flag value.
struct SecretPart {
  std::size_t Offset = 0;
  std::size_t Length = 0;
};

// The password of a URL with a user part ("pw" in "http://u:pw@host/"); nothing when it has none.
std::optional<SecretPart> UrlPassword(std::string_view url);

class Flag {
 public:
  Flag(std::string name, char shorthand, std::string usage, bool* target, bool def);
  Flag(std::string name, char shorthand, std::string usage, std::string* target, std::string def);
  Flag(std::string name, char shorthand, std::string usage, std::int64_t* target, std::int64_t def);

  // Long name, without the leading dashes.
  const std::string& Name() const { return name_; }
  // One-letter short form, or '\0' when there is none.
  char Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  // True once a value was set through Set (by the command line or by SetFlagFromText).
  bool Changed() const { return changed_; }

  // A switch needs no value on the command line: "--debug" alone means true.
  bool TakesValue() const { return kind_ != FlagKind::Switch; }

  // "-r, --retries" or "--apicontext": the flag as named in error messages.
  std::string DisplayName() const;
  // The default as text ("3", "false", the endpoint), and whether it is the zero value.
  std::string DefaultText() const;
  bool DefaultIsZero() const;
  // The current value as text, in the same form.
  std::string ValueText() const;

  // Parses `text` for this flag's kind and stores it. On failure nothing changes and the error is
  // the full message: invalid argument "x" for "-r, --retries" flag: parsing "x": invalid syntax
  Error Set(std::string_view text);

  // Secret flags (API keys) have their values located by the parser so they can be wiped. A flag
  // may keep only a part of its value secret (the password of a URL): `part` finds it.
  using SecretPartFinder = std::function<std::optional<SecretPart>(std::string_view value)>;
  bool Secret() const { return static_cast<bool>(secret_); }
  Flag& MarkSecret();
  Flag& MarkSecretPart(SecretPartFinder part);
  // The secret bytes of `value`; nothing for a flag that is not secret.
  std::optional<SecretPart> SecretPartOf(std::string_view value) const;

 private:
  std::string name_;
  char shorthand_;
  std::string usage_;
  FlagKind kind_;
  std::variant<bool*, std::string*, std::int64_t*> target_;
  std::variant<bool, std::string, std::int64_t> default_;
  bool changed_ = false;
  SecretPartFinder secret_;
};

// The flags one command defines in one role (local or persistent), in registration order.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each registration stores `def` into `target` immediately. `shorthand` '\0' means none.
  Flag& Switch(bool& target, std::string name, char shorthand, bool def, std::string usage);
  Flag& Text(std::string& target, std::string name, char shorthand, std::string def,
             std::string usage);
  Flag& Integer(std::int64_t& target, std::string name, char shorthand, std::int64_t def,
                std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;
  std::vector<Flag*> All() const;
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& add(std::unique_ptr<Flag> flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Value parsers shared by flags and tests. Their errors are the short reasons that go after
// "flag: " in the invalid-argument message, e.g. parsing "x": invalid syntax
std::expected<bool, Error> ParseSwitch(std::string_view text);
// Optional sign, then the base by prefix: 0x/0X 16, 0o/0O or a leading 0 8, 0b/0B 2, else 10.
std::expected<std::int64_t, Error> ParseInteger(std::string_view text);

}  // namespace vantor::cmdline
