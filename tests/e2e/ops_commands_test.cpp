// The record commands through the built program against a loopback server: the request each one
// makes (method, path, headers, body to the byte), what it prints, and its exit status.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/ops_support.h"
#include "support/http_server.h"

namespace vantor::ops_e2e {
namespace {

using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using Args = std::vector<std::string>;

const std::string kUserAgent = "vantor-" VANTOR_TEST_VERSION;
const std::string kJson = "application/json; charset=utf-8";

const std::string kUploads =
    R"({"success":true,"message":"2 uploads","code":200,"uploads":[)"
    R"({"id":"b2","description":"second","expire":"1d","context":"ctx",)"
    R"("uploaded":"2023-10-02T08:00:00Z","file":"b.txt","url":"http://x/b2"},)"
    R"({"id":"a1","description":"first","expire":"asap","context":"ctx",)"
    R"("uploaded":"2023-10-01T11:47:23Z","file":"a.txt","url":"http://x/a1"}]})";

const std::string kForms =
    R"({"success":true,"code":200,"forms":[)"
    R"({"id":"f1","description":"drop box","expire":"2h","context":"ctx",)"
    R"("uploaded":"2023-10-01T10:00:00Z","url":"http://x/f1","notify":"me@example.org"}]})";

// The detail view of a1 and of f1 (TZ is UTC in the child).
const std::string kUploadA1 =
    "   Upload-Id: a1\n"
    " Description: first\n"
    "      Expire: On first access\n"
    "     Context: ctx\n"
    "     Created: 2023-10-01 11:47:23 +0000 UTC\n"
    "    Filename: a.txt\n"
    "         Url: http://x/a1\n"
    "\n";
const std::string kFormF1 =
    "     Form-Id: f1\n"
    " Description: drop box\n"
    "      Expire: 2023-10-01 12:00:00\n"
    "     Context: ctx\n"
    "     Created: 2023-10-01 10:00:00 +0000 UTC\n"
    "      Notify: me@example.org\n"
    "         Url: http://x/f1\n"
    "\n";

const std::string kOneUpload = R"({"success":true,"uploads":[{"id":"a1","description":"first",)"
                               R"("expire":"asap","context":"ctx","uploaded":)"
                               R"("2023-10-01T11:47:23Z","file":"a.txt","url":"http://x/a1"}]})";
const std::string kOneForm =
    R"({"success":true,"forms":[{"id":"f1","description":"drop box","expire":"2h",)"
    R"("context":"ctx","uploaded":"2023-10-01T10:00:00Z","url":"http://x/f1",)"
    R"("notify":"me@example.org"}]})";

struct Expected {
  Args args;  // after "-r 0 -p <server>/api"
  std::string reply;
  std::string method;
  std::string target;
  std::string body;  // empty: no body and no Content-Type
  std::string out;
};

// The headers every request carries, and those of its body.
void checkRequest(const RecordedRequest& r, const Expected& e, const std::string& key) {
  EXPECT_EQ(r.method, e.method);
  EXPECT_EQ(r.target, e.target);
  EXPECT_EQ(r.Header("User-Agent"), kUserAgent);
  EXPECT_EQ(r.HeaderCount("User-Agent"), 1u);
  if (key.empty()) {
    EXPECT_FALSE(r.HasHeader("Authorization"));
  } else {
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + key);
  }
  EXPECT_EQ(r.body, e.body);
  if (e.body.empty()) {
    EXPECT_FALSE(r.HasHeader("Content-Type"));
    EXPECT_FALSE(r.chunked);
  } else {
    EXPECT_EQ(r.Header("Content-Type"), kJson);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(e.body.size()));
  }
}

TEST(OpsCommands, RequestsAndOutput) {
  const std::string kZeroTime = "-6795364578.8713455";
  const std::vector<Expected> cases = {
      {{"-a", "k3y", "list", "--apicontext", "c", "--query", "q"},
       kUploads,
       "GET",
       "/api/uploads",
       R"({"apicontext":"c","query":"q"})",
       // Oldest first; the header line ends in a blank, every data line in a tab.
       "2 uploads\n"
       "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED            \tFILE  \n"
       "a1       \tfirst      \tasap  \tctx    \t2023-10-01 11:47:23\ta.txt\t\n"
       "b2       \tsecond     \t1d    \tctx    \t2023-10-02 08:00:00\tb.txt\t\n"
       "\n"},
      // Arguments of list are ignored; unset filters travel as empty strings.
      {{"ls", "anything"},
       kUploads,
       "GET",
       "/api/uploads",
       R"({"apicontext":"","query":""})",
       "2 uploads\n"
       "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED            \tFILE  \n"
       "a1       \tfirst      \tasap  \tctx    \t2023-10-01 11:47:23\ta.txt\t\n"
       "b2       \tsecond     \t1d    \tctx    \t2023-10-02 08:00:00\tb.txt\t\n"
       "\n"},
      {{"f", "ls", "x", "-q", "<a&b>"},
       kForms,
       "GET",
       "/api/forms",
       R"({"apicontext":"","query":"\u003ca\u0026b\u003e"})",
       "FORM-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED            \tNOTIFY         \n"
       "f1     \tdrop box   \t2h    \tctx    \t2023-10-01 10:00:00\tme@example.org\t\n"
       "\n"},
      // Only the first id is described.
      {{"-a", "k3y", "describe", "a1", "b2"}, kOneUpload, "GET", "/api/uploads/a1", "", kUploadA1},
      {{"form", "info", "f1", "f2"}, kOneForm, "GET", "/api/forms/f1", "", kFormF1},
      // A fresh upload record: only expire and description are filled; no notify.
      {{"modify", "-e", "1d", "a1", "b2"},
       kOneUpload,
       "PUT",
       "/api/uploads/a1",
       R"({"type":0,"id":"","expire":"1d","file":"","members":null,"uploaded":)" + kZeroTime +
           R"(,"context":"","description":"","url":""})",
       kUploadA1},
      {{"mod", "-D", "café <b>", "a1"},
       kOneUpload,
       "PUT",
       "/api/uploads/a1",
       R"({"type":0,"id":"","expire":"","file":"","members":null,"uploaded":)" + kZeroTime +
           R"(,"context":"","description":"café \u003cb\u003e","url":""})",
       kUploadA1},
      // A form record ends with notify.
      {{"form", "change", "-e", "2h", "-D", "drop box", "-n", "me@example.org", "f1"},
       kOneForm,
       "PUT",
       "/api/forms/f1",
       R"({"type":0,"id":"","expire":"2h","description":"drop box","uploaded":)" + kZeroTime +
           R"(,"context":"","url":"","notify":"me@example.org"})",
       kFormF1},
      // Nothing set: the settings travel as empty strings; the argument is ignored.
      {{"form", "create", "x"},
       kOneForm,
       "POST",
       "/api/forms",
       R"({"type":0,"id":"","expire":"","description":"","uploaded":)" + kZeroTime +
           R"(,"context":"","url":"","notify":""})",
       kFormF1},
      {{"form", "+", "-e", "3d"},
       kOneForm,
       "POST",
       "/api/forms",
       R"({"type":0,"id":"","expire":"3d","description":"","uploaded":)" + kZeroTime +
           R"(,"context":"","url":"","notify":""})",
       kFormF1},
      {{"rm", "a1"},
       R"({"success":true})",
       "DELETE",
       "/api/uploads/a1",
       "",
       "Upload a1 successfully deleted.\n"},
      {{"form", "d", "5"},
       R"({"success":true,"message":"gone"})",
       "DELETE",
       "/api/forms/5",
       "",
       "Form 5 successfully deleted.\n"},
  };
  Scratch scratch;
  for (const Expected& e : cases) {
    SCOPED_TRACE(::testing::PrintToString(e.args));
    HttpServer server(std::vector<Reply>{Reply::Json(200, e.reply)});
    Args args = {"-r", "0", "-p", server.url() + "/api"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    auto r = scratch.Vantor(args);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, e.out);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const bool keyed = e.args.front() == "-a";
    checkRequest(requests[0], e, keyed ? "k3y" : "");
  }
}

TEST(OpsCommands, DeleteStopsAtTheFirstFailingId) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/api/uploads/b") {
      return Reply::Json(404, R"({"success":false,"message":"no such upload"})");
    }
    return Reply::Json(200, R"({"success":true})");
  });
  Scratch scratch;
  auto r = scratch.Vantor({"-r", "0", "-p", server.url() + "/api", "delete", "a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Upload a successfully deleted.\n");
  EXPECT_EQ(r.err, "Error: bad response: 404 Not Found (no such upload)\n");  // no usage
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // c is never sent
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/uploads/a");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/api/uploads/b");
  // A client of its own for every id.
  EXPECT_NE(requests[0].connection, requests[1].connection);

  // A 2xx answer without success stops the run as well, with the server's message.
  HttpServer refusing([](const RecordedRequest& r) {
    if (r.target == "/api/forms/2") return Reply::Json(200, R"({"success":false,"message":"no"})");
    return Reply::Json(200, R"({"success":true})");
  });
  r = scratch.Vantor({"-r", "0", "-p", refusing.url() + "/api", "form", "rm", "1", "2", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Form 1 successfully deleted.\n");
  EXPECT_EQ(r.err, "Error: no\n");
  EXPECT_EQ(refusing.requests().size(), 2u);
}

TEST(OpsCommands, AnswersThatFailPrintOnlyTheErrorLine) {
  struct Case {
    Args args;
    Reply reply;
    std::string err;
  } cases[] = {
      {{"describe", "a"},
       Reply::Json(500, R"({"success":true,"message":""})"),
       "Error: bad response: 500 Internal Server Error ()\n"},
      {{"list"}, Reply::Text(200, "hello"), "Error: hello\n"},
      {{"form", "create"}, Reply::Json(200, R"({"success":false})"), "Error: Unknown error\n"},
      // Judged a success, but the view cannot read it.
      {{"form", "list"},
       Reply::Json(200, R"({"success":true,"forms":{}})"),
       "Error: Could not unmarshall JSON response: "},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    HttpServer server(std::vector<Reply>{c.reply});
    Args args = {"-p", server.url(), "-r", "3"};  // answers are never retried
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = scratch.Vantor(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(OpsCommands, UnreachableServerGivesOnlyTheErrorLine) {
  DeadEndpoint dead;
  struct Case {
    Args args;
    std::string method;
    std::string path;
  } cases[] = {
      {{"list"}, "Get", "/uploads"},
      {{"delete", "a", "b"}, "Delete", "/uploads/a"},
      {{"describe", "a"}, "Get", "/uploads/a"},
      {{"modify", "a"}, "Put", "/uploads/a"},
      {{"form", "create"}, "Post", "/forms"},
      {{"form", "list"}, "Get", "/forms"},
      {{"form", "delete", "5"}, "Delete", "/forms/5"},
      {{"form", "describe", "5"}, "Get", "/forms/5"},
      {{"form", "modify", "5"}, "Put", "/forms/5"},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = c.args;
    args.insert(args.end(), {"--retries", "0", "--endpoint", dead.url()});
    auto r = scratch.Vantor(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("Error: {} \"{}{}\": dial tcp 127.0.0.1:{}: connect: connection "
                                 "refused\n",
                                 c.method, dead.url(), c.path, dead.port()));
  }
}

TEST(OpsCommands, IdsStayOneSegmentOfTheirOwnPath) {
  struct Case {
    Args args;
    std::string method;
    std::string target;
    std::string out;
  } cases[] = {
      {{"describe", "../forms/x"}, "GET", "/api/uploads/..%2Fforms%2Fx", ""},
      {{"describe", ".."}, "GET", "/api/uploads/%2E%2E", ""},
      {{"form", "describe", "."}, "GET", "/api/forms/%2E", ""},
      {{"modify", "a?b=1#c"}, "PUT", "/api/uploads/a%3Fb=1%23c", ""},
      {{"form", "modify", "100%"}, "PUT", "/api/forms/100%25", ""},
      {{"delete", "sp ace\tü"},
       "DELETE",
       "/api/uploads/sp%20ace%09%C3%BC",
       "Upload sp ace\tü successfully deleted.\n"},  // the message shows the id as given
      {{"form", "rm", "x/y"}, "DELETE", "/api/forms/x%2Fy", "Form x/y successfully deleted.\n"},
      // Plain ids go as they are.
      {{"describe", "Ab-9._~:@!$&'()*+,;="}, "GET", "/api/uploads/Ab-9._~:@!$&'()*+,;=", ""},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    HttpServer server(std::vector<Reply>{Reply::Json(200, R"({"success":true})")});
    Args args = {"-r", "0", "-p", server.url() + "/api"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = scratch.Vantor(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

TEST(OpsCommands, EmptyIdNamesNoRecord) {
  // An empty id would make the item path the collection's; it is refused before sending.
  HttpServer server(std::vector<Reply>{Reply::Json(200, R"({"success":true})")});
  Scratch scratch;
  for (const Args& words : {Args{"describe", ""}, Args{"form", "modify", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    Args args = {"-r", "0", "-p", server.url()};
    args.insert(args.end(), words.begin(), words.end());
    auto r = scratch.Vantor(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: No id provided!\n");
  }
  auto r = scratch.Vantor({"-r", "0", "-p", server.url(), "delete", "a", "", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Upload a successfully deleted.\n");
  EXPECT_EQ(r.err, "Error: No id provided!\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/uploads/a");
}

}  // namespace
}  // namespace vantor::ops_e2e
