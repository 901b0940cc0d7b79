// Flag values: integers and switches as the command line reads them, and the messages of a
// value that does not read.
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "check.h"
#include "cmdline/flag.h"

namespace {

bool decimalWord(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;  // a leading 0 means octal
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor::cmdline;
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string shown(in.substr(0, 100));

  const auto number = ParseInteger(in);
  if (decimalWord(in)) {
    // The C library is the reference for plain decimal words.
    errno = 0;
    const std::string word(in);
    const long long reference = std::strtoll(word.c_str(), nullptr, 10);
    const bool in_range = errno != ERANGE;
    VANTOR_FUZZ_CHECK(number.has_value() == in_range, shown);
    if (in_range) VANTOR_FUZZ_CHECK(*number == reference, shown);
  }
  if (number) {
    // The same value in every base reads back as itself.
    const std::int64_t v = *number;
    const std::uint64_t magnitude =
        v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const char* sign = v < 0 ? "-" : "";
    for (const std::string& form :
         {fmt::format("{}", v), fmt::format("{}0x{:x}", sign, magnitude),
          fmt::format("{}0o{:o}", sign, magnitude), fmt::format("{}0b{:b}", sign, magnitude),
          fmt::format("+{}", magnitude)}) {
      if (v < 0 && form.starts_with('+')) continue;
      const auto again = ParseInteger(form);
      VANTOR_FUZZ_CHECK(again.has_value() && *again == v, shown + " -> " + form);
    }
  }

  if (const auto flag = ParseSwitch(in)) {
    VANTOR_FUZZ_CHECK(ParseSwitch(*flag ? "true" : "false") == *flag, shown);
  }

  // A value that does not read leaves the field and the changed mark as they were, and says so in
  // one line.
  bool on = true;
  std::int64_t count = 7;
  std::string text;
  FlagSet set;
  Flag& on_flag = set.Switch(on, "debug", 'd', true, "switch");
  Flag& count_flag = set.Integer(count, "retries", 'r', 7, "count");
  Flag& text_flag = set.Text(text, "description", '\0', "", "text");
  for (Flag* flag : {&on_flag, &count_flag, &text_flag}) {
    const vantor::Error err = flag->Set(in);
    if (err) {
      VANTOR_FUZZ_CHECK(!flag->Changed(), shown);
      VANTOR_FUZZ_CHECK(err.message().starts_with("invalid argument \""), err.message());
      VANTOR_FUZZ_CHECK(vantor::fuzz::ValidUtf8(err.message()), err.message());
      VANTOR_FUZZ_CHECK(err.message().find('\n') == std::string::npos, err.message());
    } else {
      VANTOR_FUZZ_CHECK(flag->Changed(), shown);
    }
  }
  VANTOR_FUZZ_CHECK(on == (ParseSwitch(in) ? *ParseSwitch(in) : true), shown);
  VANTOR_FUZZ_CHECK(count == (number ? *number : 7), shown);
  VANTOR_FUZZ_CHECK(text == in, shown);
  return 0;
}
