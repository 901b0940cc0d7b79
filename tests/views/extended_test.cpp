/*
 * JSON response bodies are decoded and printed as blocks of labelled lines, and the tests compare
 * that text with what is expected. Most go through RespondExtendedBody, which decodes and then
 * prints; two enter further down, at prepareExpire for the expiry text and at WriteExtended with a
 * response built by hand. Expiry times are shown in the local zone, so the fixture sets TZ before
 * each test and the expected values depend on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "environment.h"
#include "records/timestamp.h"
#include "support/fixtures.h"
#include "views.h"
#include "views/output.h"

namespace vantor::views {
namespace {

using vantor::testing::ScopedEnv;

// With kPlusTwoZone local time is two hours ahead of UTC all year, which keeps expected expiry
// times free of summer time changes. A test that needs such a change sets TZ again through env_
// before it formats anything.
class ExtendedTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Set("TZ", testing::kPlusTwoZone); }

  // A decoding error is recorded as a failure but does not end the test, so the caller still
  // compares whatever was written.
  std::string respond(const std::string& body) {
    std::ostringstream out;
    Error err = RespondExtendedBody(out, body);
    EXPECT_FALSE(err) << err.message();
    return out.str();
  }

  ScopedEnv env_;
};

TEST_F(ExtendedTest, DetailExample) {
  // One day after 11:47:23.5 UTC is the same time on October 2nd, shown as 13:47:23 at UTC+2
  // without the fraction. Created stays in the zone it was sent in and keeps its .5, so the two
  // lines differ by more than the day.
  EXPECT_EQ(respond(R"({"success":true,"message":"ok","uploads":[
    {"id":"abc123","description":"test","expire":"1d","context":"default",
     "uploaded":"2023-10-01T11:47:23.5Z","file":"a.txt","url":"u"}]})"),
            "ok\n"
            "   Upload-Id: abc123\n"
            " Description: test\n"
            "      Expire: 2023-10-02 13:47:23\n"
            "     Context: default\n"
            "     Created: 2023-10-01 11:47:23.5 +0000 UTC\n"
            "    Filename: a.txt\n"
            "         Url: u\n"
            "\n");
}

TEST_F(ExtendedTest, UploadsBeforeFormsInTheServersOrder) {
  // The forms come first in the body and the uploads are not in time order: neither matters.
  // Null elements are skipped.
  EXPECT_EQ(respond(R"({"success":true,"forms":[
    {"id":"f1","description":"form","expire":"asap","context":"c","uploaded":"2023-10-01T10:00:00Z",
     "notify":"n@example.com","url":"uf"},null],
    "uploads":[null,
    {"id":"late","description":"two\nlines","expire":"asap","context":"c",
     "uploaded":"2023-10-05T10:00:00Z","file":"l.txt","url":"ul"},
    {"id":"early","description":"","expire":"asap","context":"c",
     "uploaded":"2023-10-01T10:00:00Z","file":"e.txt","url":"ue"}]})"),
            "   Upload-Id: late\n"
            " Description: two\n"
            "lines\n"
            "      Expire: On first access\n"
            "     Context: c\n"
            "     Created: 2023-10-05 10:00:00 +0000 UTC\n"
            "    Filename: l.txt\n"
            "         Url: ul\n"
            "\n"
            "   Upload-Id: early\n"
            " Description: \n"
            "      Expire: On first access\n"
            "     Context: c\n"
            "     Created: 2023-10-01 10:00:00 +0000 UTC\n"
            "    Filename: e.txt\n"
            "         Url: ue\n"
            "\n"
            "     Form-Id: f1\n"
            " Description: form\n"
            "      Expire: On first access\n"
            "     Context: c\n"
            "     Created: 2023-10-01 10:00:00 +0000 UTC\n"
            "      Notify: n@example.com\n"
            "         Url: uf\n"
            "\n");
}

TEST_F(ExtendedTest, NoRecordsPrintOnlyTheMessage) {
  EXPECT_EQ(respond(R"({"success":true,"message":"deleted"})"), "deleted\n");
  // An empty list, a null list and a list holding just null all count as no records, and a missing
  // message leaves no empty line behind.
  EXPECT_EQ(respond(R"({"success":true,"uploads":[],"forms":null})"), "");
  EXPECT_EQ(respond(R"({"success":true,"uploads":[null],"forms":[null]})"), "");
}

TEST_F(ExtendedTest, CreatedKeepsItsZoneWhileExpireIsLocal) {
  // Uploaded is pasted into the body as raw JSON, so strings carry their own quotes and Unix
  // seconds stand bare. In the second row 13:47:23 at +05:30 is 08:17:23 UTC; an hour later it is
  // 09:17:23 UTC, or 11:17:23 at UTC+2.
  const struct {
    const char* Uploaded;
    const char* Expire;
    const char* Created;
    const char* Expires;
  } cases[] = {
      // Unix seconds are read in the local zone (UTC+2, CEST).
      {"1696160843", "1h", "2023-10-01 13:47:23 +0200 CEST", "2023-10-01 14:47:23"},
      // An offset the local zone does not have: shown twice; the expiry is converted.
      {"\"2023-10-01T13:47:23+05:30\"", "1h", "2023-10-01 13:47:23 +0530 +0530",
       "2023-10-01 11:17:23"},
      {"\"2023-10-01T13:47:23.120+02:00\"", "1m", "2023-10-01 13:47:23.12 +0200 CEST",
       "2023-10-01 13:48:23"},
  };
  for (const auto& c : cases) {
    std::string body = std::string(R"({"success":true,"uploads":[{"id":"x","expire":")") +
                       c.Expire + R"(","uploaded":)" + c.Uploaded + "}]}";
    std::string out = respond(body);
    // The label's padding and the closing line feed are part of the search, so extra digits or a
    // different zone suffix at the end of the line would not match.
    EXPECT_NE(out.find(std::string("     Created: ") + c.Created + "\n"), std::string::npos)
        << c.Uploaded << "\n"
        << out;
    EXPECT_NE(out.find(std::string("      Expire: ") + c.Expires + "\n"), std::string::npos)
        << c.Uploaded << "\n"
        << out;
  }
}

TEST_F(ExtendedTest, ExpiryIsShownInTheZoneInForceAtThatMoment) {
  // Created in summer time, expiring after the change back to standard time.
  env_.Set("TZ", testing::kBerlinZone);
  std::string out = respond(
      R"({"success":true,"forms":[{"id":"f","expire":"2d","uploaded":"2023-10-28T12:00:00Z"}]})");
  // Two days are 48 hours, which gives 12:00 UTC on October 30th. The zone went back to UTC+1 on
  // the 29th, hence 13:00; the offset in force at creation would have given 14:00.
  EXPECT_NE(out.find("      Expire: 2023-10-30 13:00:00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     Created: 2023-10-28 12:00:00 +0000 UTC\n"), std::string::npos) << out;
}

TEST_F(ExtendedTest, PrepareExpire) {
  // Unix second 1700000000 is 2023-11-14 22:13:20 UTC, 2023-11-15 00:13:20 at UTC+2.
  const auto start =
      records::Timestamp::FromUnix(1700000000, 900000000, records::Timestamp::ZoneKind::Utc);
  // Just the exact text "asap" means first access. Other spellings, an empty text and a number
  // without a unit add nothing, so the start time itself is shown. The start is 0.9 s into its
  // second: one second later is 21.9, shown as 21.
  const struct {
    const char* Expire;
    const char* Shown;
  } cases[] = {
      {"asap", "On first access"},
      {"ASAP", "2023-11-15 00:13:20"},
      {" asap", "2023-11-15 00:13:20"},
      {"", "2023-11-15 00:13:20"},
      {"30", "2023-11-15 00:13:20"},
      // The fraction of the creation second is dropped, not rounded.
      {"1s", "2023-11-15 00:13:21"},
      {"1d12h", "2023-11-16 12:13:20"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepareExpire(c.Expire, start), c.Shown) << c.Expire;

  // A duration beyond the 64-bit range stays at the far end instead of wrapping into the past.
  EXPECT_EQ(prepareExpire("99999999999999999999d", start),
            records::LocalDateTimeOfUnix(std::numeric_limits<std::int64_t>::max()));
  // This number of days still fits as seconds, 55807 below the 64-bit maximum, so it is adding the
  // start time that overflows. The 20-digit count above is already too large by itself.
  EXPECT_EQ(prepareExpire("106751991167300d", start),
            records::LocalDateTimeOfUnix(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(ExtendedTest, DecodingFailuresPrintNothing) {
  // A null Error stands for a decoding failure, where just the fixed prefix is compared and the
  // reason after it is left open. A refused request instead returns the server's own message as
  // the whole error. The second body fails because its Unix seconds are in quotes, whereas a bare
  // number is accepted.
  const struct {
    const char* Body;
    const char* Error;
  } cases[] = {
      {R"({"success":false,"message":"No such form!","forms":[{"id":"f"}]})", "No such form!"},
      {R"({"success":true,"forms":[{"uploaded":"1700000000"}]})", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Error err = RespondExtendedBody(out, c.Body);
    // Stops the test if there is no error, since the checks below read its message.
    ASSERT_TRUE(err) << c.Body;
    if (c.Error) {
      EXPECT_EQ(err.message(), c.Error);
    } else {
      EXPECT_EQ(err.message().rfind("Could not unmarshall JSON response: ", 0), 0u)
          << err.message();
    }
    // Holds for the first body too, although it carries a form: no part of a failed response may
    // be printed.
    EXPECT_EQ(out.str(), "") << c.Body;
  }
}

TEST_F(ExtendedTest, WriteExtendedTakesADecodedResponse) {
  records::Response response;
  auto form = std::make_shared<records::Form>();
  form->Id = "f";
  form->Expire = "asap";
  // The null entry must be skipped here as well, because this call does not go through the
  // decoder. Fields left unset keep their labels with nothing after them, and an unset creation
  // time prints as the first day of year 1 in UTC.
  response.Forms = {nullptr, form};
  std::ostringstream out;
  WriteExtended(out, response);
  EXPECT_EQ(out.str(),
            "     Form-Id: f\n"
            " Description: \n"
            "      Expire: On first access\n"
            "     Context: \n"
            "     Created: 0001-01-01 00:00:00 +0000 UTC\n"
            "      Notify: \n"
            "         Url: \n"
            "\n");
}

}  // namespace
}  // namespace vantor::views
