/*
 * Checks how flag text becomes values, how flags store them, and where a password sits inside a
 * URL. Tables of accepted and rejected text drive the integer and switch parsers, with error
 * messages compared word for word. The registration test binds flags to local variables and
 * watches both the variable and the changed mark as values are set. The URL test calls the
 * password finder directly, then reaches it through a flag that was given it.
 */
#include "cmdline/flag.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace vantor::cmdline {
namespace {

// A bare leading zero selects base eight, so "010" is 1*8 + 0 = 8. The minimum has its own row
// because its magnitude is one above the maximum, so it can't be read as a positive 64-bit number
// and then negated.
TEST(ParseInteger, SignsAndBasePrefixes) {
  struct Case {
    const char* In;
    std::int64_t Want;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"010", 8},
      {"-010", -8},
      {"0x1f", 31},
      {"0X1F", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"00", 0},
      {"+0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    auto got = ParseInteger(c.In);
    ASSERT_TRUE(got.has_value()) << c.In << ": " << got.error().message();
    EXPECT_EQ(*got, c.Want) << c.In;
  }
}

// Malformed text and oversized numbers get different reasons. "08" is malformed because its zero
// selects base eight, which has no digit 8; "0x10000000000000000" is well formed but equals 2^64.
TEST(ParseInteger, RejectsWithReason) {
  // The last row feeds the single byte 0xff and expects four characters, \xff, in the message:
  // such a byte is escaped when quoted.
  struct Case {
    std::string In, Want;
  } cases[] = {
      {"", R"(parsing "": invalid syntax)"},
      {"x", R"(parsing "x": invalid syntax)"},
      {"-", R"(parsing "-": invalid syntax)"},
      {"0x", R"(parsing "0x": invalid syntax)"},
      {"08", R"(parsing "08": invalid syntax)"},
      {"0b2", R"(parsing "0b2": invalid syntax)"},
      {"1.5", R"(parsing "1.5": invalid syntax)"},
      {" 1", R"(parsing " 1": invalid syntax)"},
      {"--1", R"(parsing "--1": invalid syntax)"},
      {"1_000", R"(parsing "1_000": invalid syntax)"},
      {"9223372036854775808", R"(parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", R"(parsing "-9223372036854775809": value out of range)"},
      {"1000000000000000000000000000000",
       R"(parsing "1000000000000000000000000000000": value out of range)"},
      {"0x10000000000000000", R"(parsing "0x10000000000000000": value out of range)"},
      {"\xff", R"(parsing "\xff": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto got = ParseInteger(c.In);
    ASSERT_FALSE(got.has_value()) << c.In;
    EXPECT_EQ(got.error().message(), c.Want);
  }
}

TEST(ParseSwitch, AcceptsExactlyTheTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(ParseSwitch(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseSwitch(f), false) << f;
  }
  // Neither mixed case nor blanks are forgiven: "tRUE" and " true" fail although "TRUE" and "true"
  // pass.
  for (const char* bad : {"", "yes", "tRUE", "on", "2", " true"}) {
    auto got = ParseSwitch(bad);
    ASSERT_FALSE(got.has_value()) << bad;
  }
  EXPECT_EQ(ParseSwitch("yes").error().message(), R"(parsing "yes": invalid syntax)");
}

TEST(Flag, RegistrationStoresDefaultAndSetMarksChanged) {
  FlagSet set;
  // The starting values differ from the defaults given below, so the checks prove that
  // registration itself writes the default: true becomes false, -1 becomes 3.
  bool debug = true;
  std::string endpoint = "junk";
  std::int64_t retries = -1;
  Flag& d = set.Switch(debug, "debug", 'd', false, "Enable debugging");
  Flag& e = set.Text(endpoint, "endpoint", 'p', "http://x", "endpoint");
  Flag& r = set.Integer(retries, "retries", 'r', 3, "retries");
  EXPECT_FALSE(debug);
  EXPECT_EQ(endpoint, "http://x");
  EXPECT_EQ(retries, 3);
  EXPECT_FALSE(d.Changed() || e.Changed() || r.Changed());

  EXPECT_EQ(r.Set("yes").message(),
            R"(invalid argument "yes" for "-r, --retries" flag: parsing "yes": invalid syntax)");
  EXPECT_FALSE(r.Changed());
  EXPECT_EQ(retries, 3);  // a rejected value leaves the field alone

  EXPECT_TRUE(r.Set("0x10").ok());
  EXPECT_EQ(retries, 16);
  EXPECT_TRUE(r.Changed());
  EXPECT_TRUE(e.Set("").ok());
  EXPECT_EQ(endpoint, "");
  EXPECT_EQ(e.DefaultText(), "http://x");

  std::string context;
  // '\0' stands for no shorthand: the display name then has only its long half, and looking up
  // '\0' finds nothing.
  Flag& no_short = set.Text(context, "apicontext", '\0', "", "ctx");
  EXPECT_EQ(no_short.DisplayName(), "--apicontext");
  EXPECT_EQ(set.Lookup("apicontext"), &no_short);
  EXPECT_EQ(set.LookupShorthand('\0'), nullptr);
  EXPECT_EQ(set.LookupShorthand('p'), &e);
}

TEST(UrlPassword, FindsThePasswordOfTheUserPart) {
  struct Case {
    const char* Url;
    std::optional<std::string> Password;
  } cases[] = {
      {"http://u:pw@host/api", "pw"},
      {"https://user:p@ss:w@127.0.0.1:8080/a@b?c@d", "p@ss:w"},
      {"http://u:@host/", ""},
      {"http://:pw@host", "pw"},
      {"http://user@host/x:y@z", std::nullopt},
      {"http://host/api?u:p@q", std::nullopt},
      {"http://host#a:b@c", std::nullopt},
      {"u:pw@host/api", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    const std::string_view url = c.Url;
    auto part = UrlPassword(url);
    ASSERT_EQ(part.has_value(), c.Password.has_value());
    if (part) {
      EXPECT_EQ(url.substr(part->Offset, part->Length), *c.Password);
    }
  }
  // A flag marked that way locates only that part; one marked secret, its whole value.
  std::string endpoint, key;
  FlagSet set;
  Flag& e = set.Text(endpoint, "endpoint", 'p', "", "").MarkSecretPart(UrlPassword);
  Flag& k = set.Text(key, "apikey", 'a', "", "").MarkSecret();
  EXPECT_EQ(e.SecretPartOf("http://a:b@h")->Offset, 9u);
  EXPECT_FALSE(e.SecretPartOf("http://h").has_value());
  EXPECT_EQ(k.SecretPartOf("key")->Length, 3u);
  EXPECT_FALSE(set.Text(key, "other", 'o', "", "").SecretPartOf("x").has_value());
}

}  // namespace
}  // namespace vantor::cmdline
