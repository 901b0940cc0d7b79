/*
 * Checks the free functions that search, decode, encode and append records, together with Dbentry,
 * a wrapper that can hold an Upload, a Form or nothing and offers matching, decoding and encoding
 * as methods. Expected values come mostly from one sample Upload with a fixed UTC time, or from a
 * Form with few fields set. Several checks go through both the free function and the wrapper, so a
 * change to one path that misses the other shows up here. The last test pins what a null record
 * does: matches are false, Marshal and Getcontext return errors, and Append leaves the Response as
 * it was.
 */
#include "dbentry.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>

#include "records/types.h"
#include "records/zone.h"

namespace vantor::devserver {
namespace {

using records::EncodeUpload;
using records::Form;
using records::Response;
using records::Timestamp;
using records::Upload;
using records::testing::ScopedZone;

Upload sampleUpload() {
  Upload u;
  u.Type = 1;
  u.Expire = "1d";
  u.File = "holiday.jpg";
  u.Context = "a";
  u.Description = "beach photos";
  // UnmarshalJSON gives back an error that tests true on failure, so EXPECT_FALSE here means the
  // time was read.
  EXPECT_FALSE(u.Created.UnmarshalJSON(R"("2023-10-01T11:47:23Z")"));
  return u;
}

TEST(RecordMatch, SearchesOneFieldEach) {
  const Upload u = sampleUpload();
  EXPECT_TRUE(MatchCreated(u, re2::RE2("UTC")));
  EXPECT_TRUE(MatchCreated(u, re2::RE2("^2023-10-01 11:47:23 \\+0000 UTC$")));
  EXPECT_FALSE(MatchCreated(u, re2::RE2("CEST")));
  EXPECT_TRUE(MatchDescription(u, re2::RE2("photo")));
  EXPECT_FALSE(MatchDescription(u, re2::RE2("^photo")));
  EXPECT_TRUE(MatchExpire(u, re2::RE2("^1d$")));
  EXPECT_TRUE(MatchFile(u, re2::RE2("\\.jpg$")));
  EXPECT_FALSE(MatchFile(u, re2::RE2("beach")));

  Form f;
  f.Expire = "asap";
  f.Description = "uploads for you";
  EXPECT_TRUE(MatchExpire(f, re2::RE2("sa")));
  EXPECT_TRUE(MatchDescription(f, re2::RE2("you$")));
  // Created was never set, and an unset time prints as the first second of year 1 in UTC.
  EXPECT_TRUE(MatchCreated(f, re2::RE2("^0001-01-01 00:00:00 \\+0000 UTC$")));
  // An empty pattern matches any text, even an empty one, so false can only mean that there is
  // nothing to search.
  EXPECT_FALSE(MatchFile(f, re2::RE2("")));  // a form has no file
  EXPECT_FALSE(Dbentry(f).MatchFile(re2::RE2(".*")));
}

TEST(RecordMatch, CreatedUsesTheLocalAbbreviation) {
  ScopedZone zone("Europe/Berlin");
  Upload u;
  // A bare number is read as Unix seconds: 1696160843 is 11:47:23 UTC on 2023-10-01, which summer
  // time in Berlin, two hours ahead, turns into 13:47:23.
  ASSERT_FALSE(u.Created.UnmarshalJSON("1696160843"));
  EXPECT_TRUE(MatchCreated(u, re2::RE2("13:47:23 \\+0200 CEST")));
}

TEST(RecordOperations, GetcontextDecodesOverACopy) {
  const Upload u = sampleUpload();
  EXPECT_EQ(*Getcontext(u, R"({"id":"x"})"), "a");
  EXPECT_EQ(*Getcontext(u, R"({"context":"b"})"), "b");
  EXPECT_EQ(*Getcontext(u, R"({"CONTEXT":"b"})"), "b");
  // A null leaves the field as it was, so the record's own context comes back.
  EXPECT_EQ(*Getcontext(u, R"({"context":null})"), "a");
  EXPECT_EQ(u.Context, "a");

  const auto bad = Getcontext(u, R"({"context":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unable to unmarshal json: context: expected a string, got a number");
  EXPECT_FALSE(Getcontext(u, "{"));
  EXPECT_EQ(u.Context, "a");

  Form f;
  f.Context = "fc";
  EXPECT_EQ(*Getcontext(f, R"({"notify":"x"})"), "fc");
  EXPECT_EQ(*Dbentry(f).Getcontext(R"({"context":"z"})"), "z");
}

TEST(RecordOperations, IsTypeAndMarshal) {
  const Upload u = sampleUpload();
  EXPECT_TRUE(IsType(u, 1));
  EXPECT_FALSE(IsType(u, 0));
  EXPECT_EQ(*Marshal(u), *EncodeUpload(u));
  const auto shared = std::make_shared<Upload>(u);
  EXPECT_TRUE(Dbentry(shared).IsType(1));
  EXPECT_EQ(*Dbentry(shared).Marshal(), *EncodeUpload(u));
  Form f;
  f.Type = 2;
  EXPECT_TRUE(Dbentry(f).IsType(2));
}

TEST(RecordOperations, MarshalReportsATimeThatCannotBeWritten) {
  Form form;
  form.Created = Timestamp::FromUnix(253402300800, 0, Timestamp::ZoneKind::Utc);  // year 10000
  // Decoding null succeeds and keeps the year 10000 set above, so Marshal still meets a time it
  // cannot write.
  ASSERT_FALSE(form.Created.UnmarshalJSON("null"));
  const auto marshalled = Marshal(form);
  ASSERT_FALSE(marshalled);
  EXPECT_EQ(marshalled.error().message(),
            "json marshalling failure: cannot write the time as RFC 3339: year 10000 is outside 0 "
            "to 9999");
}

TEST(RecordOperations, AppendAddsToTheMatchingList) {
  Response r;
  Form f;
  f.Id = "f1";
  Append(r, f);
  ASSERT_EQ(r.Forms.size(), 1u);
  EXPECT_TRUE(r.Uploads.empty());
  f.Id = "changed";
  EXPECT_EQ(r.Forms[0]->Id, "f1");  // a value is copied

  auto shared = std::make_shared<Upload>(sampleUpload());
  Append(r, shared);
  ASSERT_EQ(r.Uploads.size(), 1u);
  EXPECT_EQ(r.Uploads[0], shared);  // a reference is shared
  Append(r, sampleUpload());
  EXPECT_EQ(r.Uploads.size(), 2u);
  EXPECT_EQ(r.Forms.size(), 1u);
}

TEST(RecordOperations, NoEntryChangesNothingAndNeverCrashes) {
  Response r;
  Append(r, Dbentry());
  Append(r, std::shared_ptr<Upload>());
  Append(r, std::shared_ptr<Form>());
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
}  // namespace vantor::devserver
