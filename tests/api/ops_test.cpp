// The record operations in-process: the escaping of ids into path segments, the list filter body,
// what is refused before anything is sent, and the quiet, bounded id listing behind completion.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "api/operations.h"
#include "http/path.h"
#include "support/client_fixture.h"
#include "support/http_server.h"

namespace vantor::api {
namespace {

using testing::Connection;
using testing::HttpServer;
using testing::RawServer;
using testing::RecordedRequest;
using testing::Reply;
using Ids = std::vector<std::string>;

TEST(EscapePathSegment, OneSegmentWhateverTheId) {
  struct Case {
    std::string Id;
    std::string Segment;
  } cases[] = {
      {"abc123", "abc123"},
      {"report.pdf", "report.pdf"},
      {"A-z_0~9", "A-z_0~9"},
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},  // allowed in a segment by RFC 3986
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},  // not a dot segment
      {"../x", "..%2Fx"},
      {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},
      {"a#b", "a%23b"},
      {"50%", "50%25"},
      {"%2F", "%252F"},  // already escaped text is escaped again, not trusted
      {"a b", "a%20b"},
      {std::string("a\0b", 3), "a%00b"},
      {"\t\r\n\x7f", "%09%0D%0A%7F"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"ü", "%C3%BC"},
      {"\xff", "%FF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::EscapePathSegment(c.Id), c.Segment) << ::testing::PrintToString(c.Id);
  }
}

TEST(ListParams, CompactWithRecordEscaping) {
  EXPECT_EQ(EncodeListParams({}), R"({"apicontext":"","query":""})");
  EXPECT_EQ(EncodeListParams({"ctx \"1\"", "^a.*<b>&\\d$"}),
            R"({"apicontext":"ctx \"1\"","query":"^a.*\u003cb\u003e\u0026\\d$"})");
  EXPECT_EQ(EncodeListParams({"\xff", "\xe2\x80\xa8"}),
            R"({"apicontext":"\ufffd","query":"\u2028"})");
}

class Operations : public http::ClientTest {};

TEST_F(Operations, RefusedBeforeSending) {
  HttpServer server(std::vector<Reply>{Reply::Json(200, R"({"success":true})")});
  const config::Config config = Config(server.url());
  struct Case {
    const char* What;
    vantor::Error (*Run)(std::ostream&, const config::Config&);
    std::string Error;  // empty: success
  } cases[] = {
      {"describe without ids",
       [](std::ostream& w, const config::Config& c) {
         return Describe(w, c, {}, RecordKind::Upload);
       },
       "No id provided!"},
      {"modify without ids",
       [](std::ostream& w, const config::Config& c) { return Modify(w, c, {}, RecordKind::Form); },
       "No id provided!"},
      {"describe of an empty id",
       [](std::ostream& w, const config::Config& c) {
         return Describe(w, c, {"", "a"}, RecordKind::Upload);
       },
       "No id provided!"},
      {"delete without ids",
       [](std::ostream& w, const config::Config& c) {
         return Delete(w, c, {}, RecordKind::Upload);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::ostringstream w;
    const Error err = c.Run(w, config);
    EXPECT_EQ(err, c.Error.empty() ? Error() : Error(c.Error));
    EXPECT_EQ(w.str(), "");
  }
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Operations, ViewErrorsAreReturned) {
  HttpServer server(std::vector<Reply>{Reply::Json(200, R"({"success":true,"uploads":7})")});
  std::ostringstream w;
  const Error err = Describe(w, Config(server.url()), {"a"}, RecordKind::Upload);
  EXPECT_TRUE(err.message().starts_with("Could not unmarshall JSON response: ")) << err.message();
  EXPECT_EQ(w.str(), "");
}

const std::string kListing =
    R"({"success":true,"uploads":[{"id":"b","description":"second"},null,)"
    R"({"id":"a","description":""}],"forms":[{"id":"f","description":"form"}]})";

TEST_F(Operations, ListIdsGivesIdsAndDescriptionsInTheServersOrder) {
  HttpServer server(std::vector<Reply>{Reply::Json(200, kListing)});
  config::Config config = Config(server.url(), 0, false, "k");
  config.Apicontext = "c";
  auto uploads = ListIds(config, RecordKind::Upload, std::chrono::seconds(2));
  ASSERT_TRUE(uploads) << uploads.error().message();
  ASSERT_EQ(uploads->Entries.size(), 2u);  // the null entry is skipped
  EXPECT_EQ(uploads->Entries[0].Id, "b");
  EXPECT_EQ(uploads->Entries[0].Description, "second");
  EXPECT_EQ(uploads->Entries[1].Id, "a");
  auto forms = ListIds(config, RecordKind::Form, std::chrono::seconds(2));
  ASSERT_TRUE(forms);
  ASSERT_EQ(forms->Entries.size(), 1u);
  EXPECT_EQ(forms->Entries[0].Id, "f");

  // The same request as a listing, key included.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/uploads");
  EXPECT_EQ(requests[1].Target, "/forms");
  EXPECT_EQ(requests[0].Body, R"({"apicontext":"c","query":""})");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer k");
}

TEST_F(Operations, ListIdsOfALongListingReadInParts) {
  // A megabyte and more: read in parts on several threads. The list is given twice, and the
  // second replaces the first; a null element is skipped, escapes are decoded.
  const auto records = [](char prefix, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
      if (i > 0) body += ',';
      body += i == 1000 ? "null"
                        : fmt::format(R"({{"id":"{}{:06}","expire":"1d","description":"{}"}})",
                                      prefix, i, i % 3 == 0 ? "caf\\u00e9" : "plain text");
    }
    return body;
  };
  const std::string body = R"({"success":true,"uploads":[)" + records('a', 9000) +
                           R"(],"forms":[{"id":"f"}],"uploads":[)" + records('b', 12000) + "]}";
  ASSERT_GT(body.size(), std::size_t{1} << 20);
  HttpServer server(std::vector<Reply>{Reply::Json(200, body)});
  auto ids = ListIds(Config(server.url()), RecordKind::Upload, std::chrono::seconds(10));
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->Entries.size(), 11999u);
  for (std::size_t k = 0; k < ids->Entries.size(); ++k) {
    const int i = static_cast<int>(k < 1000 ? k : k + 1);
    ASSERT_EQ(ids->Entries[k].Id, fmt::format("b{:06}", i)) << k;
    ASSERT_EQ(ids->Entries[k].Description, i % 3 == 0 ? "caf\u00e9" : "plain text") << k;
  }
}

TEST_F(Operations, ListIdsKeepTheirTextsWhenTheAnswerIsGone) {
  // The entries are views: into the body, into the copy the reading made of a body with bytes
  // that are not UTF-8, into texts decoded from escapes (one of them longer than a megabyte).
  const std::string long_text(1500000, 'w');
  struct Case {
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Entries;
  };
  const std::vector<Case> cases = {
      {R"({"success":true,"uploads":[{"id":"plain","description":"as it came"}]})",
       {{"plain", "as it came"}}},
      {R"({"success":true,"uploads":[{"id":"a\u0062c","description":"caf\u00e9"},)"
       R"({"id":"long","description":"\u0077)" +
           long_text.substr(1) + R"("}]})",
       {{"abc", "caf\u00e9"}, {"long", long_text}}},
      {"{\"success\":true,\"uploads\":[{\"id\":\"x\",\"description\":\"bad \xff byte\"}]}",
       {{"x", "bad \uFFFD byte"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body.substr(0, 80));
    HttpServer server(std::vector<Reply>{Reply::Json(200, c.Body)});
    auto ids = ListIds(Config(server.url()), RecordKind::Upload, std::chrono::seconds(10));
    ASSERT_TRUE(ids) << ids.error().message();
    const IdList kept = *ids;  // a copy keeps the texts; the original goes
    ids = std::unexpected(Error("gone"));
    ASSERT_EQ(kept.Entries.size(), c.Entries.size());
    for (std::size_t i = 0; i < c.Entries.size(); ++i) {
      EXPECT_EQ(kept.Entries[i].Id, c.Entries[i].first);
      EXPECT_TRUE(kept.Entries[i].Description == c.Entries[i].second) << i;
    }
  }
}

TEST_F(Operations, ListIdsFailsQuietly) {
  struct Case {
    const char* What;
    vantor::testing::Reply Reply;
  } cases[] = {
      {"server error", Reply::Json(500, R"({"success":true})")},
      {"refusal", Reply::Json(200, R"({"success":false,"message":"no"})")},
      {"not a listing", Reply::Json(200, R"({"success":true,"uploads":"x"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    HttpServer server(std::vector<Reply>{c.Reply});
    // Debug and retries of the configuration do not apply: nothing is printed, one attempt.
    auto ids = ListIds(Config(server.url(), 3, true), RecordKind::Upload, std::chrono::seconds(2));
    EXPECT_FALSE(ids);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  RawServer dropping([](Connection& connection) { connection.Close(); });
  EXPECT_FALSE(
      ListIds(Config(dropping.url(), 3, true), RecordKind::Upload, std::chrono::seconds(2)));
  EXPECT_EQ(dropping.connections(), 1);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(Operations, ListIdsGivesUpAtItsTimeLimit) {
  // A server that takes the request and never answers.
  RawServer silent([](Connection& connection) {
    (void)connection.ReadRequest();
    connection.Pause(std::chrono::seconds(30));
  });
  auto ids = ListIds(Config(silent.url()), RecordKind::Upload, std::chrono::milliseconds(150));
  silent.Stop();
  ASSERT_FALSE(ids);
  // Without the limit the wait would end only when the server hangs up, with another error.
  EXPECT_NE(ids.error().message().find("timed out"), std::string::npos) << ids.error().message();
}

}  // namespace
}  // namespace vantor::api
