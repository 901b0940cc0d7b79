#include "records/utils.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/types.h"
#include "records/zone.h"

namespace vantor::records {
namespace {

using testing::ScopedZone;

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

struct DurationCase {
  std::string text;
  std::int64_t seconds;
};

TEST(Duration2int, SumsEveryNumberWithAUnit) {
  const std::vector<DurationCase> cases = {
      {"", 0},
      {"asap", 0},
      {"30", 0},  // no unit
      {"1d12h", 129600},
      {"1h30m", 5400},
      {"90m", 5400},
      {"3h 3h", 21600},
      {"1.5h", 18000},  // only 5h matches
      {"-5m", 300},
      {"10ms", 600},  // 10m matches, the lone s has no digits
      {"2D", 0},
      {"1H", 0},
      {"1w", 0},
      {"2d3h4m5s", 183845},
      {"1d1d", 172800},
      {"007s", 7},
      {"\u0663d", 0},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
      // Beyond 64 bits: saturates.
      {"9223372036854775807s", kMax},
      {"9223372036854775808s", kMax},
      {"99999999999999999999999999d", kMax},
      {"106751991167301d", kMax},  // the product overflows
      {"9223372036854775807s1s", kMax},
      {"106751991167300d", 106751991167300 * 86400},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration2int(c.text), c.seconds) << c.text;
}

struct UntaintCase {
  std::string input;
  std::string cleaned;
  bool removed;
};

TEST(Untaint, RemovesMatchesAndReportsIt) {
  const re2::RE2 download(R"([^a-zA-Z0-9\-\._])");
  ASSERT_TRUE(download.ok());
  const std::vector<UntaintCase> cases = {
      {"report.pdf", "report.pdf", false},
      {"A-b_c.1", "A-b_c.1", false},
      {"", "", false},
      {"report 1.pdf", "report1.pdf", true},
      {"../../etc/passwd", "....etcpasswd", true},
      {"\u00fcber.txt", "ber.txt", true},
      // Bytes that are not UTF-8 count as U+FFFD, which the class matches.
      {"\xff.txt", ".txt", true},
      {"a\xe2\x82.txt", "a.txt", true},
  };
  for (const auto& c : cases) {
    const auto [cleaned, err] = Untaint(c.input, download);
    EXPECT_EQ(cleaned, c.cleaned) << c.input;
    EXPECT_EQ(static_cast<bool>(err), c.removed) << c.input;
    if (err) {
      EXPECT_EQ(err.message(), "Invalid input string!");
    }
  }
}

TEST(Untaint, EmptyMatchesRemoveNothingAndKeepBytesAsTheyWere) {
  const re2::RE2 maybeDigits("[0-9]*");
  const auto digits = Untaint("a12b3", maybeDigits);
  EXPECT_EQ(digits.Text, "ab");
  EXPECT_TRUE(digits.Err);
  const auto none = Untaint("x\xffy", maybeDigits);
  EXPECT_EQ(none.Text, "x\xffy");
  EXPECT_FALSE(none.Err);
  const auto anchored = Untaint("aaa", re2::RE2("^a"));
  EXPECT_EQ(anchored.Text, "aa");
}

// --- Record operations -----------------------------------------------------------------------

Upload sampleUpload() {
  Upload u;
  u.Type = 1;
  u.Expire = "1d";
  u.File = "holiday.jpg";
  u.Context = "a";
  u.Description = "beach photos";
  EXPECT_FALSE(u.Created.UnmarshalJSON(R"("2023-10-01T11:47:23Z")"));
  return u;
}

TEST(RecordMatch, SearchesOneFieldEach) {
  const Upload u = sampleUpload();
  EXPECT_TRUE(u.MatchCreated(re2::RE2("UTC")));
  EXPECT_TRUE(u.MatchCreated(re2::RE2("^2023-10-01 11:47:23 \\+0000 UTC$")));
  EXPECT_FALSE(u.MatchCreated(re2::RE2("CEST")));
  EXPECT_TRUE(u.MatchDescription(re2::RE2("photo")));
  EXPECT_FALSE(u.MatchDescription(re2::RE2("^photo")));
  EXPECT_TRUE(u.MatchExpire(re2::RE2("^1d$")));
  EXPECT_TRUE(u.MatchFile(re2::RE2("\\.jpg$")));
  EXPECT_FALSE(u.MatchFile(re2::RE2("beach")));

  Form f;
  f.Expire = "asap";
  f.Description = "uploads for you";
  EXPECT_TRUE(f.MatchExpire(re2::RE2("sa")));
  EXPECT_TRUE(f.MatchDescription(re2::RE2("you$")));
  EXPECT_TRUE(f.MatchCreated(re2::RE2("^0001-01-01 00:00:00 \\+0000 UTC$")));
  EXPECT_FALSE(f.MatchFile(re2::RE2("")));  // a form has no file
  EXPECT_FALSE(Dbentry(f).MatchFile(re2::RE2(".*")));
}

TEST(RecordMatch, CreatedUsesTheLocalAbbreviation) {
  ScopedZone zone("Europe/Berlin");
  Upload u;
  ASSERT_FALSE(u.Created.UnmarshalJSON("1696160843"));
  EXPECT_TRUE(u.MatchCreated(re2::RE2("13:47:23 \\+0200 CEST")));
}

TEST(RecordOperations, GetcontextDecodesOverACopy) {
  const Upload u = sampleUpload();
  EXPECT_EQ(*u.Getcontext(R"({"id":"x"})"), "a");
  EXPECT_EQ(*u.Getcontext(R"({"context":"b"})"), "b");
  EXPECT_EQ(*u.Getcontext(R"({"CONTEXT":"b"})"), "b");
  EXPECT_EQ(*u.Getcontext(R"({"context":null})"), "a");
  EXPECT_EQ(u.Context, "a");

  const auto bad = u.Getcontext(R"({"context":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unable to unmarshal json: context: expected a string, got a number");
  EXPECT_FALSE(u.Getcontext("{"));
  EXPECT_EQ(u.Context, "a");

  Form f;
  f.Context = "fc";
  EXPECT_EQ(*f.Getcontext(R"({"notify":"x"})"), "fc");
  EXPECT_EQ(*Dbentry(f).Getcontext(R"({"context":"z"})"), "z");
}

TEST(RecordOperations, IsTypeAndMarshal) {
  const Upload u = sampleUpload();
  EXPECT_TRUE(u.IsType(1));
  EXPECT_FALSE(u.IsType(0));
  EXPECT_EQ(*u.Marshal(), *EncodeUpload(u));
  const auto shared = std::make_shared<Upload>(u);
  EXPECT_TRUE(Dbentry(shared).IsType(1));
  EXPECT_EQ(*Dbentry(shared).Marshal(), *EncodeUpload(u));
  Form f;
  f.Type = 2;
  EXPECT_TRUE(Dbentry(f).IsType(2));
}

TEST(RecordOperations, AppendAddsToTheMatchingList) {
  Response r;
  Form f;
  f.Id = "f1";
  r.Append(f);
  ASSERT_EQ(r.Forms.size(), 1u);
  EXPECT_TRUE(r.Uploads.empty());
  f.Id = "changed";
  EXPECT_EQ(r.Forms[0]->Id, "f1");  // a value is copied

  auto shared = std::make_shared<Upload>(sampleUpload());
  r.Append(shared);
  ASSERT_EQ(r.Uploads.size(), 1u);
  EXPECT_EQ(r.Uploads[0], shared);  // a reference is shared
  r.Append(sampleUpload());
  EXPECT_EQ(r.Uploads.size(), 2u);
  EXPECT_EQ(r.Forms.size(), 1u);
}

TEST(RecordOperations, NoEntryChangesNothingAndNeverCrashes) {
  Response r;
  r.Append(Dbentry());
  r.Append(std::shared_ptr<Upload>());
  r.Append(std::shared_ptr<Form>());
  EXPECT_TRUE(r.Uploads.empty());
  EXPECT_TRUE(r.Forms.empty());

  const Dbentry none{std::shared_ptr<Form>()};
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.IsType(0));
  EXPECT_FALSE(none.MatchCreated(re2::RE2("")));
  EXPECT_FALSE(none.MatchDescription(re2::RE2("")));
  EXPECT_FALSE(none.MatchExpire(re2::RE2("")));
  EXPECT_FALSE(none.MatchFile(re2::RE2("")));
  EXPECT_EQ(none.Marshal().error().message(), "json marshalling failure: no entry");
  EXPECT_EQ(none.Getcontext("{}").error().message(), "unable to unmarshal json: no entry");
}

}  // namespace
}  // namespace vantor::records
