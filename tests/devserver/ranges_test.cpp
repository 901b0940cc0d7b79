// Downloads in parts: the devserver names each stored file by an ETag and answers byte ranges,
// so that a broken download can go on where it stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_server.h"

namespace vantor::devserver_test {
namespace {

// Uploads files to a live devserver, fetches them through one helper and compares status, headers
// and bytes with the content that was sent. The first full answer supplies the ETag that later
// requests send back in If-Range, so that fetch has to come before the table of cases is built.
// Two kinds of upload behave differently here: a stored one can be fetched again and in parts,
// while an asap one is gone after its first answer.
struct Fetched {
  int Status = 0;
  std::string Body;
  httplib::Headers Headers;
  // An absent header and an empty one both read as "", so a test compares with "" to say that a
  // header was not sent. The lookup ignores case.
  std::string header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? "" : it->second;
  }
};

// A transport error is recorded as a failure but does not stop the test: the caller gets Status 0
// and empty fields, and its own checks run on those.
Fetched Fetch(httplib::Client& c, const std::string& path, httplib::Headers headers = {}) {
  auto res = c.Get(path, headers);
  Fetched f;
  if (!res) {
    ADD_FAILURE() << path << ": " << httplib::to_string(res.error());
    return f;
  }
  f.Status = res->status;
  f.Body = res->body;
  f.Headers = res->headers;
  return f;
}

TEST(DevserverRanges, AStoredFileIsServedFromAnyOffsetWhileItsETagHolds) {
  LiveServer server;
  auto c = server.client();
  const std::string content = Generated(100000);
  Answer up = Upload(c, {{"upload[]", content, "r.bin"}});
  ASSERT_EQ(up.Status, 201) << up.Raw;
  const std::string path = "/api/v1/uploads/" + up.Body.Uploads.at(0)->Id + "/file";

  Fetched whole = Fetch(c, path);
  ASSERT_EQ(whole.Status, 200);
  EXPECT_TRUE(whole.Body == content);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  const std::string etag = whole.header("ETag");
  // Three characters are the two quotes with at least one between them. Stopping here also keeps
  // front() and back() off an empty string.
  ASSERT_GE(etag.size(), 3u);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag.back(), '"');
  EXPECT_EQ(Fetch(c, path).header("ETag"), etag);  // the same file, the same tag

  struct Case {
    const char* About;
    httplib::Headers Ask;
    int Status;
    // Half-open, unlike the inclusive header: bytes=10-19 is From 10 and To 20, so 20 - 10 = 10
    // bytes are expected.
    size_t From;        // of the content, for a 200 or 206
    size_t To;          // one past the last byte
    std::string Range;  // Content-Range
  };
  for (const Case& k : std::vector<Case>{
           {"the rest",
            {{"Range", "bytes=90000-"}, {"If-Range", etag}},
            206,
            90000,
            100000,
            "bytes 90000-99999/100000"},
           {"the rest without If-Range",
            {{"Range", "bytes=1-"}},
            206,
            1,
            100000,
            "bytes 1-99999/100000"},
           {"a closed range", {{"Range", "bytes=10-19"}}, 206, 10, 20, "bytes 10-19/100000"},
           {"a range past the end is cut",
            {{"Range", "bytes=99990-200000"}},
            206,
            99990,
            100000,
            "bytes 99990-99999/100000"},
           {"the last bytes",
            {{"Range", "bytes=-5"}},
            206,
            99995,
            100000,
            "bytes 99995-99999/100000"},
           {"another tag gives the whole file",
            {{"Range", "bytes=90000-"}, {"If-Range", "\"other\""}},
            200,
            0,
            100000,
            ""},
           {"a weak tag never matches",
            {{"Range", "bytes=90000-"}, {"If-Range", "W/" + etag}},
            200,
            0,
            100000,
            ""},
           {"a date is no tag of ours",
            {{"Range", "bytes=90000-"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}},
            200,
            0,
            100000,
            ""},
           {"several ranges give the whole file", {{"Range", "bytes=0-1,5-6"}}, 200, 0, 100000, ""},
           {"a start past the end",
            {{"Range", "bytes=100000-"}, {"If-Range", etag}},
            416,
            0,
            0,
            "bytes */100000"},
           {"a mismatching tag wins over a start past the end",
            {{"Range", "bytes=100000-"}, {"If-Range", "\"other\""}},
            200,
            0,
            100000,
            ""},
       }) {
    SCOPED_TRACE(k.About);
    Fetched f = Fetch(c, path, k.Ask);
    EXPECT_EQ(f.Status, k.Status);
    EXPECT_EQ(f.header("Content-Range"), k.Range);
    // A refused range is answered with a JSON error instead of file bytes, so the tag, length and
    // content checks below do not apply, and From and To stay 0.
    if (k.Status == 416) {
      EXPECT_NE(f.Body.find(R"("success":false)"), std::string::npos) << f.Body;
      continue;
    }
    EXPECT_EQ(f.header("ETag"), etag);
    EXPECT_EQ(f.header("Content-Length"), std::to_string(k.To - k.From));
    EXPECT_TRUE(f.Body == content.substr(k.From, k.To - k.From)) << f.Body.size();
  }

  // Another upload is another file with another tag.
  Answer other = Upload(c, {{"upload[]", content, "r.bin"}});
  // Content and name equal those of the first upload, so a tag computed from these two alone would
  // come out the same and fail the next check.
  ASSERT_EQ(other.Status, 201);
  EXPECT_NE(Fetch(c, "/api/v1/uploads/" + other.Body.Uploads.at(0)->Id + "/file").header("ETag"),
            etag);
}

TEST(DevserverRanges, AnAsapUploadIsOnlyEverSentWhole) {
  LiveServer server;
  auto c = server.client();
  Answer up = Upload(c, {{"upload[]", "once only\n", "o.txt"}, {"expire", "asap", ""}});
  ASSERT_EQ(up.Status, 201) << up.Raw;
  const std::string path = "/api/v1/uploads/" + up.Body.Uploads.at(0)->Id + "/file";
  // It cannot be resumed (it is gone after this answer), so it offers no ranges.
  Fetched f = Fetch(c, path, {{"Range", "bytes=5-"}});
  // Honouring bytes=5- would give a 206 with the five bytes "only\n"; all ten must come instead,
  // since the next fetch finds nothing left.
  EXPECT_EQ(f.Status, 200);
  EXPECT_EQ(f.Body, "once only\n");
  EXPECT_EQ(f.header("Accept-Ranges"), "");
  EXPECT_EQ(f.header("ETag"), "");
  EXPECT_EQ(Fetch(c, path).Status, 404);
}

}  // namespace
}  // namespace vantor::devserver_test
