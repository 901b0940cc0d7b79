// The request frame against loopback servers: headers, bodies, decoding, redirects, retries.
#include "http/request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/client_fixture.h"
#include "support/fixtures.h"
#include "support/gzip.h"
#include "support/http_server.h"
#include "support/process.h"

namespace vantor::http {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::Gzip;
using testing::HttpServer;
using testing::RawServer;
using testing::RecordedRequest;
using testing::Reply;

// Drives the request frame end to end: a test starts a loopback server, builds a request with
// Setup from a Config that points at it, sends it, and then checks the returned answer and error
// against what the server recorded. Config takes the endpoint, then the retry count, debug mode
// and the key. The suites share the state of ClientTest: out_ holds the debug output, sleeps_ the
// waits between attempts and env_ the environment. Send reports transport failures, while
// api::HandleResponse turns an unwelcome answer into an error, so several tests call both in that
// order.
std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string,
  // which then fails the caller's comparison.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using RequestHeaders = ClientTest;

TEST_F(RequestHeaders, CarryUserAgentKeyAndGzipButNothingLibcurlWouldAdd) {
  HttpServer server({Reply::Json(200, R"({"success":true})")});
  // The run without a key comes first, so requests[0] is the one without Authorization and
  // requests[1] the one with it. The single scripted reply serves both.
  for (const std::string key : {"", "k3y"}) {
    Request request = http::Setup(Config(server.url() + "/api/v1", 0, false, key), "/uploads");
    request.R.SetJsonBody(R"({"apicontext":"","query":""})");
    auto [answer, err] = request.R.Send("GET", request.Url);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(answer.StatusCode, 200);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& seen : requests) {
    EXPECT_EQ(seen.Method, "GET");
    EXPECT_EQ(seen.Target, "/api/v1/uploads");
    EXPECT_EQ(seen.Header("User-Agent"), "vantor-" + config::VERSION);
    EXPECT_EQ(seen.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(seen.Header("Content-Type"), "application/json; charset=utf-8");
    // The JSON text is 28 bytes long. A GET with a body has to state that length like other
    // methods do.
    EXPECT_EQ(seen.Header("Content-Length"), "28");
    EXPECT_EQ(seen.Body, R"({"apicontext":"","query":""})");
    EXPECT_FALSE(seen.HasHeader("Accept"));
    EXPECT_FALSE(seen.HasHeader("Expect"));
    EXPECT_FALSE(seen.HasHeader("Transfer-Encoding"));
  }
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer k3y");
  EXPECT_EQ(requests[1].HeaderCount("Authorization"), 1u);
}

TEST_F(RequestHeaders, OwnHeadersWinOverCommonOnes) {
  HttpServer server({Reply::Json(200, "{}")});
  Request request = http::Setup(Config(server.url(), 0, false, "key"), "/x");
  // A header set on the request replaces the common one of the same name. The count of one below
  // would become two if it were merely appended.
  request.R.SetHeader("User-Agent", "custom");
  request.R.SetHeader("Accept-Encoding", "identity");
  // libcurl takes "Name:" with nothing after it as an order to drop the header, so an empty value
  // needs separate handling to reach the wire.
  request.R.SetHeader("X-Empty", "");
  ASSERT_FALSE(request.R.Send("get", request.Url).second);
  const RecordedRequest seen = server.requests().at(0);
  EXPECT_EQ(seen.Header("User-Agent"), "custom");
  EXPECT_EQ(seen.HeaderCount("User-Agent"), 1u);
  EXPECT_EQ(seen.Header("Accept-Encoding"), "identity");
  EXPECT_TRUE(seen.HasHeader("X-Empty"));
  EXPECT_EQ(seen.Header("Authorization"), "Bearer key");
}

TEST_F(RequestHeaders, MethodsGetTheirBodiesAndLengths) {
  HttpServer server({Reply::Json(200, "{}")});
  // A null json leaves the request without a body, which is a different case from sending an empty
  // one.
  const auto send = [&](const char* method, const char* json) {
    Request request = http::Setup(Config(server.url()), "/r");
    if (json != nullptr) request.R.SetJsonBody(json);
    return request.R.Send(method, request.Url).second;
  };
  ASSERT_FALSE(send("PUT", R"({"a":1})"));
  ASSERT_FALSE(send("DELETE", nullptr));
  ASSERT_FALSE(send("POST", nullptr));
  ASSERT_FALSE(send("GET", nullptr));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Method, "PUT");
  EXPECT_EQ(seen[0].Body, R"({"a":1})");
  EXPECT_EQ(seen[1].Method, "DELETE");
  // Without a body, DELETE and GET state no length, while POST below still sends "Content-Length:
  // 0" to say that nothing follows.
  EXPECT_FALSE(seen[1].HasHeader("Content-Length"));
  EXPECT_EQ(seen[2].Method, "POST");
  EXPECT_EQ(seen[2].Header("Content-Length"), "0");
  EXPECT_FALSE(seen[2].HasHeader("Content-Type"));
  EXPECT_EQ(seen[3].Method, "GET");
  EXPECT_FALSE(seen[3].HasHeader("Content-Length"));
}

TEST_F(RequestHeaders, EndpointWithTrailingSlashGivesDoubleSlash) {
  HttpServer server({Reply::Json(200, "{}")});
  Request request = http::Setup(Config(server.url() + "/api/"), "/uploads/abc");
  // Setup joins endpoint and path as they stand: "/api/" and "/uploads/abc" give
  // "/api//uploads/abc". The URL is not tidied on its way to the server either, as the recorded
  // target shows.
  EXPECT_EQ(request.Url, server.url() + "/api//uploads/abc");
  ASSERT_FALSE(request.R.Send("GET", request.Url).second);
  EXPECT_EQ(server.requests().at(0).Target, "/api//uploads/abc");
}

using Answers = ClientTest;

TEST_F(Answers, StatusTextAndHeadersAreReadable) {
  // The same header comes twice in different spellings. Lookup ignores case and gives the first
  // value, so "X-THING" finds "one".
  HttpServer server({Reply{404, "", {{"X-Thing", "one"}, {"x-thing", "two"}}, "not found"}});
  Request request = http::Setup(Config(server.url()), "/missing");
  auto [answer, err] = request.R.Send("GET", request.Url);
  ASSERT_FALSE(err);
  EXPECT_EQ(answer.StatusCode, 404);
  EXPECT_EQ(answer.Status, "404 Not Found");
  EXPECT_EQ(answer.Proto, "HTTP/1.1");
  EXPECT_EQ(answer.Header("X-THING"), "one");
  EXPECT_EQ(answer.Header("Content-Length"), "9");
  EXPECT_FALSE(answer.HasHeader("Missing"));
  EXPECT_EQ(answer.Body.View(), "not found");
  // A body that is not JSON is quoted as it is, in parentheses after the status.
  EXPECT_EQ(api::HandleResponse(Config(server.url()), answer).message(),
            "bad response: 404 Not Found (not found)");
}

TEST_F(Answers, ReasonPhraseIsTakenAsSent) {
  HttpServer server({Reply{503, "Back Soon", {}, "{}"}});
  Request request = http::Setup(Config(server.url()), "/x");
  // The phrase after the code comes from the status line, not from a table of standard phrases,
  // which would give "Service Unavailable" for 503.
  EXPECT_EQ(request.R.Send("GET", request.Url).first.Status, "503 Back Soon");
}

TEST_F(Answers, GzipIsUndoneAndOtherEncodingsLeftAlone) {
  const std::string json = R"({"success":true,"message":"packed"})";
  HttpServer server([&](const RecordedRequest& seen) {
    if (seen.Target == "/gzip") {
      return Reply{200,
                   "",
                   {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}},
                   Gzip(json)};
    }
    // The client asks for gzip alone, but a server may still answer in another encoding. These
    // bytes stand for such a body and need not be valid.
    return Reply{200, "", {{"Content-Encoding", "br"}}, "\x0b\x02\x80raw"};
  });
  Request gz = http::Setup(Config(server.url()), "/gzip");
  auto [packed, err] = gz.R.Send("GET", gz.Url);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(packed.Body.View(), json);
  // The header goes away together with the encoding. Left in place, it would tell a caller to
  // inflate a body that is already plain.
  EXPECT_FALSE(packed.HasHeader("Content-Encoding"));
  Request br = http::Setup(Config(server.url()), "/br");
  auto [other, err2] = br.R.Send("GET", br.Url);
  ASSERT_FALSE(err2) << err2.message();
  EXPECT_EQ(other.Body.View(), "\x0b\x02\x80raw");
  // Here the header stays, because the body is handed over still encoded and the caller needs to
  // know that.
  EXPECT_EQ(other.Header("Content-Encoding"), "br");
}

TEST_F(Answers, CorruptGzipFailsTheAttempt) {
  HttpServer server({Reply{200, "", {{"Content-Encoding", "gzip"}}, "definitely not gzip"}});
  Request request = http::Setup(Config(server.url()), "/x");
  const auto err = request.R.Send("GET", request.Url).second;
  // The status is 200, yet the send fails, since a body that cannot be inflated is no usable
  // answer. Just the prefix is compared, as the rest is the decoder's wording.
  EXPECT_TRUE(err.message().starts_with("Get \"" + server.url() + "/x\": gzip: ")) << err.message();
}

TEST_F(Answers, Latin1TextIsConvertedToUtf8) {
  // In ISO-8859-1 the bytes 0xE9 and 0xA3 are "é" and "£". Each becomes two bytes in UTF-8, so the
  // body grows by two.
  HttpServer server(
      {Reply::Text(200, "{\"message\":\"caf\xe9 \xa3\"}", "application/json; charset=ISO-8859-1")});
  Request request = http::Setup(Config(server.url()), "/x");
  auto [answer, err] = request.R.Send("GET", request.Url);
  ASSERT_FALSE(err);
  EXPECT_EQ(answer.Body.View(), "{\"message\":\"café £\"}");
  // A 200 is not enough for success: this JSON carries no "success" field, so its message is
  // returned as the error.
  EXPECT_EQ(api::HandleResponse(Config(server.url()), answer).message(), "café £");
}

TEST_F(Answers, CookiesLastThroughTheRequestOnly) {
  HttpServer server([](const RecordedRequest& seen) {
    if (seen.Target == "/login") {
      return Reply{302, "", {{"Location", "/home"}, {"Set-Cookie", "session=abc; Path=/"}}, ""};
    }
    return Reply::Json(200, "{}");
  });
  Request request = http::Setup(Config(server.url()), "/login");
  ASSERT_FALSE(request.R.Send("GET", request.Url).second);
  Request next = http::Setup(Config(server.url()), "/home");
  ASSERT_FALSE(next.R.Send("GET", next.Url).second);
  const auto seen = server.requests();
  // Two hops of the first request and one of the second: seen[1] is /home reached by redirect,
  // with the cookie from /login, and seen[2] is /home asked for afresh, without it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Header("Cookie"), "session=abc");
  EXPECT_FALSE(seen[2].HasHeader("Cookie"));
}

using Redirects = ClientTest;

TEST_F(Redirects, ChainIsFollowedWithLogLines) {
  HttpServer server([](const RecordedRequest& seen) {
    if (seen.Target == "/a") return Reply::Redirect(301, "/b");
    // A Location without a leading slash is resolved against the current URL, so "c" seen from /b
    // leads to /c.
    if (seen.Target == "/b") return Reply::Redirect(302, "c");
    return Reply::Json(200, R"({"success":true})");
  });
  Request request = http::Setup(Config(server.url(), 0, true), "/a");
  auto [answer, err] = request.R.Send("GET", request.Url);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(answer.StatusCode, 200);
  EXPECT_EQ(answer.Url, server.url() + "/c");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].Target, "/c");
  // The line names the address being moved to, together with the status that sent the client
  // there: /b goes with the 301 that /a returned.
  const std::regex line(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} DEBUG \\[vantor-http\\] "
      "redirect: GET " +
      server.url() + "/b \\(301 Moved Permanently\\)\n");
  EXPECT_TRUE(std::regex_search(out_.str(), line)) << out_.str();
  // Every hop is dumped.
  EXPECT_NE(out_.str().find("GET /a HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(out_.str().find("GET /b HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(out_.str().find("GET /c HTTP/1.1\r\n"), std::string::npos);
}

TEST_F(Redirects, TenRequestsAtMost) {
  HttpServer server([](const RecordedRequest& seen) {
    // Drops the leading slash, so "/7" gives 7. The targets /0 to /8 redirect and /9 answers.
    const int n = std::stoi(seen.Target.substr(1));
    if (n < 9) return Reply::Redirect(302, "/" + std::to_string(n + 1));
    return Reply::Json(200, "{}");
  });
  // Nine redirects and the answer: ten requests, allowed.
  Request fits = http::Setup(Config(server.url()), "/0");
  auto [answer, err] = fits.R.Send("GET", fits.Url);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(answer.Url, server.url() + "/9");
  EXPECT_EQ(server.requests().size(), 10u);

  // This server redirects without end. The client asks for /0 to /9, which makes ten requests, and
  // refuses the step to /10.
  HttpServer endless([](const RecordedRequest& seen) {
    return Reply::Redirect(307, "/" + std::to_string(std::stoi(seen.Target.substr(1)) + 1));
  });
  Request loop = http::Setup(Config(endless.url()), "/0");
  auto [last, err2] = loop.R.Send("GET", loop.Url);
  // The error names /10, the address that was not asked for, rather than the /0 the send began
  // with.
  EXPECT_EQ(err2.message(), "Get \"" + endless.url() + "/10\": stopped after 10 redirects");
  EXPECT_EQ(endless.requests().size(), 10u);
  // The last redirect is returned along with the error, so a caller can still look at it.
  EXPECT_EQ(last.StatusCode, 307);
}

TEST_F(Redirects, MethodAndBodyFollowTheStatus) {
  HttpServer server([](const RecordedRequest& seen) {
    // A 303 means that the result is to be fetched elsewhere with GET, while a 307 asks for the
    // same request to be repeated at the new address.
    if (seen.Target == "/see") return Reply::Redirect(303, "/landing");
    if (seen.Target == "/keep") return Reply::Redirect(307, "/landing");
    return Reply::Json(200, "{}");
  });
  for (const char* path : {"/see", "/keep"}) {
    Request request = http::Setup(Config(server.url()), path);
    request.R.SetJsonBody(R"({"k":"v"})");
    ASSERT_FALSE(request.R.Send("POST", request.Url).second);
  }
  const auto seen = server.requests();
  // Two hops for each path, so the odd entries are the requests to /landing: seen[1] after the 303
  // and seen[3] after the 307.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].Method, "GET");
  EXPECT_EQ(seen[1].Body, "");
  // Content-Type describes a body, so it has to go when the body goes.
  EXPECT_FALSE(seen[1].HasHeader("Content-Type"));
  EXPECT_EQ(seen[3].Method, "POST");
  EXPECT_EQ(seen[3].Body, R"({"k":"v"})");
}

TEST_F(Redirects, KeyStaysWithTheEndpointOrigin) {
  // Declared before home, whose handler refers to it, so it also outlives home at the end of the
  // test.
  HttpServer other([](const RecordedRequest&) { return Reply::Json(200, "{}"); });
  HttpServer home([&](const RecordedRequest& seen) {
    if (seen.Target == "/start") return Reply::Redirect(302, "/same");
    // Both servers listen on the loopback address and differ in port alone. That is enough to make
    // a different origin, so the key must not travel along.
    if (seen.Target == "/same") return Reply::Redirect(302, other.url() + "/away");
    return Reply::Json(200, "{}");
  });
  // Stands for an endpoint that sends the client to a foreign origin at once. Here home is the
  // foreign side, although it was the endpoint in the first half.
  HttpServer bouncer(
      [&](const RecordedRequest&) { return Reply::Redirect(302, home.url() + "/home"); });
  Request request = http::Setup(Config(home.url(), 0, false, "secret"), "/start");
  ASSERT_FALSE(request.R.Send("GET", request.Url).second);
  auto seen = home.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer secret");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer secret");  // same origin: kept
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].HasHeader("Authorization"));

  // Away and back again: the key is not restored.
  Request round = http::Setup(Config(bouncer.url(), 0, false, "secret"), "/go");
  ASSERT_FALSE(round.R.Send("GET", round.Url).second);
  ASSERT_EQ(bouncer.requests().size(), 1u);
  EXPECT_EQ(bouncer.requests()[0].Header("Authorization"), "Bearer secret");
  seen = home.requests();
  // The list still holds the two requests of the first send, so the new one is seen[2].
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].Target, "/home");
  EXPECT_FALSE(seen[2].HasHeader("Authorization"));
}

TEST_F(Redirects, OnlyToHttpAndHttps) {
  HttpServer server({Reply::Redirect(302, "ftp://127.0.0.1/file")});
  Request request = http::Setup(Config(server.url(), 1), "/x");
  const auto err = request.R.Send("GET", request.Url).second;
  // The error names the redirect's target, not the address the send began with, since the target
  // is what could not be fetched.
  EXPECT_EQ(err.message(), "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
  // One retry is allowed, and the second attempt starts again from /x instead of going on from the
  // failed hop.
  EXPECT_EQ(server.requests().size(), 2u);  // retried like any transport failure
}

TEST_F(Redirects, RedirectWithoutLocationIsTheAnswer) {
  HttpServer server({Reply{302, "", {}, "moved somewhere"}});
  Request request = http::Setup(Config(server.url()), "/x");
  auto [answer, err] = request.R.Send("GET", request.Url);
  // With nowhere to go, the 302 counts as a complete answer: Send succeeds and HandleResponse
  // makes the error from status and body.
  ASSERT_FALSE(err);
  EXPECT_EQ(api::HandleResponse(Config(server.url()), answer).message(),
            "bad response: 302 Found (moved somewhere)");
}

using Retries = ClientTest;

TEST_F(Retries, DroppedConnectionsAreRetriedWithBackoff) {
  // Reading the request before closing makes this a connection that was accepted and then dropped
  // without an answer, unlike the refused connection tested further down.
  RawServer server([](Connection& connection) {
    connection.ReadRequest();
    connection.Close();
  });
  Request request = http::Setup(Config(server.url(), 3, true), "/uploads");
  auto [answer, err] = request.R.Send("GET", request.Url);
  EXPECT_EQ(err.message(),
            "Get \"" + server.url() + "/uploads\": server closed the connection without answering");
  EXPECT_FALSE(answer.HasResponse());
  // Three retries come on top of the first attempt, which makes four connections.
  EXPECT_EQ(server.connections(), 4);
  // The waits grow from 1 s to 2 s and then reach 2.5 s, where plain doubling would give 4 s.
  // There is none after the last attempt.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::nanoseconds>{1s, 2s, 2500ms}));
  const std::string notice =
      "Retrying endpoint request: GET " + server.url() + "/uploads " + err.message() + "\n";
  // Counts how often the notice occurs. It is printed when another attempt follows, so four
  // attempts give three notices.
  std::size_t notices = 0;
  for (std::size_t at = out_.str().find(notice); at != std::string::npos;
       at = out_.str().find(notice, at + 1))
    ++notices;
  EXPECT_EQ(notices, 3u) << out_.str();
}

TEST_F(Retries, StopAtTheFirstAnswerAndRebuildTheBody) {
  // Atomic because the handler runs while the test thread is still waiting in Send.
  std::atomic<int> calls{0};
  RawServer server([&](Connection& connection) {
    auto seen = connection.ReadRequest();
    if (++calls == 1) return;  // dropped
    connection.SendReply(Reply::Json(200, R"({"success":true})"));
  });
  Request request = http::Setup(Config(server.url(), 5), "/x");
  request.R.SetJsonBody(R"({"n":1})");
  auto [answer, err] = request.R.Send("PUT", request.Url);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(answer.StatusCode, 200);
  EXPECT_EQ(server.connections(), 2);
  // Five retries were allowed, but the second attempt got an answer, so a single wait is recorded.
  EXPECT_EQ(sleeps_.size(), 1u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The first attempt has already used up the body. If it were not rewound, the second would
  // arrive empty or cut short.
  EXPECT_EQ(seen[1].Body, R"({"n":1})");
  EXPECT_TRUE(out_.str().empty()) << "no notice outside debug mode";
}

TEST_F(Retries, HttpErrorsAreNeverRetried) {
  HttpServer server({Reply::Json(503, R"({"message":"busy"})")});
  Request request = http::Setup(Config(server.url(), 3), "/x");
  auto [answer, err] = request.R.Send("GET", request.Url);
  // A 503 is an answer, so Send reports no error and leaves its three retries unused. Repeating a
  // request that the server has already handled could carry it out twice.
  ASSERT_FALSE(err);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(sleeps_.empty());
  // When the body is JSON with a message, that text goes in the parentheses instead of the raw
  // body.
  EXPECT_EQ(api::HandleResponse(Config(server.url()), answer).message(),
            "bad response: 503 Service Unavailable (busy)");
}

TEST_F(Retries, NoneWithZeroOrNegativeSetting) {
  const testing::DeadEndpoint dead;
  const int port = dead.port();
  // A negative count has to behave like zero: one attempt is still made, as the refused connection
  // shows, and no wait follows.
  for (const std::int64_t retries : {0, -1}) {
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    Request request = http::Setup(Config(endpoint, retries, true), "/x");
    auto [answer, err] = request.R.Send("GET", request.Url);
    EXPECT_EQ(err.message(), "Get \"" + endpoint + "/x\": dial tcp 127.0.0.1:" +
                                 std::to_string(port) + ": connect: connection refused");
  }
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(out_.str().find("Retrying"), std::string::npos);
}

TEST_F(Retries, UnsupportedSchemesFailEveryAttempt) {
  const struct {
    const char* Endpoint;
    const char* Cause;
  } cases[] = {
      {"ftp://127.0.0.1/api", "unsupported protocol scheme \"ftp\""},
      {"FILE:///etc", "unsupported protocol scheme \"file\""},
      {"127.0.0.1:8080/api", "unsupported protocol scheme \"\""},
      {"localhost:8080/api", "unsupported protocol scheme \"localhost\""},
      {"", "unsupported protocol scheme \"\""},
  };
  for (const auto& c : cases) {
    // The waits pile up over all sends of a test, so they are cleared to count those of one case.
    sleeps_.clear();
    Request request = http::Setup(Config(c.Endpoint, 2), "/uploads");
    auto [answer, err] = request.R.Send("DELETE", request.Url);
    // The method is written as "Delete", and the address keeps the spelling it was given, even
    // where the cause shows the scheme in lower case.
    EXPECT_EQ(err.message(), "Delete \"" + std::string(c.Endpoint) + "/uploads\": " + c.Cause);
    // Though no connection is tried, such a URL runs through the retries like a transport failure:
    // two retries, two waits.
    EXPECT_EQ(sleeps_.size(), 2u) << c.Endpoint;
  }
}

TEST_F(Retries, UnparsableUrlsEndTheSendAtOnce) {
  // An unclosed bracket, a colon with no scheme before it, and a control character. None of these
  // can be split into URL parts, so in contrast to an unsupported scheme no retry is spent on
  // them.
  for (const char* endpoint : {"http://[::1", ":nothing", "http://host\n"}) {
    Request request = http::Setup(Config(endpoint, 3), "/x");
    const auto err = request.R.Send("GET", request.Url).second;
    EXPECT_TRUE(err.message().starts_with("parse \"")) << err.message();
  }
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(Retries, HeaderValuesWithLineBreaksFailBeforeAnyConnection) {
  RawServer server([](Connection& connection) { connection.ReadRequest(); });
  // A key with a stray line break would smuggle a header of its own and show its rest unmasked.
  const std::string keys[] = {"k3y\r\nX-Smuggled: 1", "k3y\nrest-of-key", std::string("k3y\0z", 5)};
  // The third key holds a NUL. Its explicit length of 5 keeps the character after it, where a
  // plain C string would end at "k3y" and pass as valid.
  for (const std::string& key : keys) {
    Request request = http::Setup(Config(server.url(), 3, true, key), "/uploads");
    const auto err = request.R.Send("PUT", request.Url).second;
    EXPECT_EQ(err.message(), "Put \"" + server.url() +
                                 "/uploads\": invalid header field value for \"Authorization\"");
  }
  Request own = http::Setup(Config(server.url(), 3), "/uploads");
  // A lone carriage return is refused as well, and headers set by the caller fall under the same
  // check as the key.
  own.R.SetHeader("X-Note", "line\rbreak");
  EXPECT_EQ(own.R.Send("GET", own.Url).second.message(),
            "Get \"" + server.url() + "/uploads\": invalid header field value for \"X-Note\"");
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(sleeps_.empty());
  // Debug mode is on for the keys, so this covers the dump as well as the error, which names the
  // header but not its value.
  EXPECT_EQ(out_.str().find("rest-of-key"), std::string::npos) << out_.str();
}

TEST_F(Retries, RecordedErrorsFailBeforeAnyConnection) {
  RawServer server([](Connection&) {});
  Request request = http::Setup(Config(server.url(), 3), "/uploads");
  request.R.RecordError(Error("open a: permission denied"));
  request.R.RecordError(Error("open b: no such file or directory"));
  const auto err = request.R.Send("POST", request.Url).second;
  // The errors come back in the order they were recorded, one on a line. They have no method and
  // URL in front, because no attempt was made.
  EXPECT_EQ(err.message(), "open a: permission denied\nopen b: no such file or directory");
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(Retries, OneConnectionPerRequest) {
  RawServer server([](Connection& connection) {
    // The loop would serve more requests on the same connection, so a client that reused it would
    // show up as fewer than three connections below.
    while (auto seen = connection.ReadRequest()) {
      // Offer keep-alive; the client must still not come back on this connection.
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");
    }
  });
  for (int i = 0; i < 3; ++i) {
    Request request = http::Setup(Config(server.url()), "/x");
    ASSERT_FALSE(request.R.Send("GET", request.Url).second);
  }
  EXPECT_EQ(server.connections(), 3);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Connections are numbered from 1, so the request of round i has to arrive on connection i + 1.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].Connection, i + 1);
}

using Debug = ClientTest;

TEST_F(Debug, DumpsTrafficInOrderWithTheKeyMasked) {
  HttpServer server({Reply::Json(200, R"({"success":true,"message":"fine"})")});
  // Kept in a variable because Send and HandleResponse have to work with the same settings, and
  // the key must stay out of the output of both.
  const config::Config config = Config(server.url(), 0, true, "top-secret-key");
  Request request = http::Setup(config, "/uploads");
  request.R.SetJsonBody(R"({"query":"x"})");
  auto [answer, err] = request.R.Send("GET", request.Url);
  ASSERT_FALSE(err);
  ASSERT_FALSE(api::HandleResponse(config, answer));
  const std::string text = out_.str();
  EXPECT_EQ(text.find("top-secret-key"), std::string::npos) << text;
  // The pieces stand in the order they must be printed. The mask is eight stars for a key of
  // fourteen characters, so it does not give away the length. Plain HTTP has no handshake, hence
  // the fixed "0s", and a new connection per request makes the reuse line "false".
  const std::vector<std::string> in_order = {
      "GET /uploads HTTP/1.1\r\n",
      "Authorization: Bearer ********\r\n",
      "\r\n\r\n{\"query\":\"x\"}\r\n",
      "HTTP/1.1 200 OK\r\n",
      "Content-Type: application/json; charset=utf-8\r\n",
      "\r\n{\"success\":true,\"message\":\"fine\"}\r\n",
      "the request total time is ",
      "\n----------\nTotalTime         : ",
      "\nDNSLookupTime     : ",
      "\nTCPConnectTime    : ",
      "\nTLSHandshakeTime  : 0s\n",
      "FirstResponseTime : ",
      "\nResponseTime      : ",
      "\nIsConnReused:     : false\n",
      "RemoteAddr        : 127.0.0.1:" + std::to_string(server.port()) + "\n",
      "LocalAddr         : 127.0.0.1:",
  };
  // Each search starts where the last match ended. A piece that occurs just earlier in the text
  // therefore counts as missing, which is what checks the order.
  std::size_t at = 0;
  for (const std::string& piece : in_order) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n"
                                        << text;
    at = found + piece.size();
  }
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST_F(Debug, QuietOutsideDebugMode) {
  // The redirect is there on purpose: in debug mode a hop writes a log line, so this path has to
  // stay silent too.
  HttpServer server({Reply::Redirect(302, "/b"), Reply::Json(200, R"({"success":true})")});
  const config::Config config = Config(server.url(), 0, false, "key");
  Request request = http::Setup(config, "/a");
  auto [answer, err] = request.R.Send("GET", request.Url);
  ASSERT_FALSE(err);
  ASSERT_FALSE(api::HandleResponse(config, answer));
  EXPECT_EQ(out_.str(), "");
}

using Streams = ClientTest;

TEST_F(Streams, ChunkedBodyIsReopenedForEveryAttempt) {
  std::atomic<int> calls{0};
  RawServer server([&](Connection& connection) {
    auto seen = connection.ReadRequest();
    // Returning without a reply drops the first connection, which forces a second attempt and with
    // it a second opening of the source.
    if (++calls == 1) return;
    connection.SendReply(Reply::Json(200, "{}"));
  });
  int opened = 0;
  BodySource source;
  source.Open = [&]() -> std::expected<BodyReader, Error> {
    ++opened;
    // The counter is made anew at each opening, so a retry starts from the first part. It is
    // shared because the reader lives on after Open has returned.
    auto left = std::make_shared<int>(3);
    return BodyReader([left](char* buffer, std::size_t size) -> std::expected<std::size_t, Error> {
      // Zero ends the body. The reader gives "part;" three times, 15 bytes in total, and then
      // stops.
      if (*left == 0 || size < 5) return 0;
      --*left;
      std::memcpy(buffer, "part;", 5);
      return 5;
    });
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  Request request = http::Setup(Config(server.url(), 1), "/uploads");
  request.R.SetBodyStream(source, "multipart/form-data; boundary=b");
  // An interval of 0 ms lets reports through without throttling, so the last one can be checked
  // exactly.
  request.R.SetUploadProgress(
      [&](std::int64_t sent, std::int64_t total) { progress.emplace_back(sent, total); }, 0ms);
  auto [answer, err] = request.R.Send("POST", request.Url);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(opened, 2);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The source states no length, so the body goes out in chunks and a Content-Length would
  // contradict that.
  EXPECT_TRUE(seen[1].Chunked);
  EXPECT_FALSE(seen[1].HasHeader("Content-Length"));
  EXPECT_FALSE(seen[1].HasHeader("Expect"));
  EXPECT_EQ(seen[1].Body, "part;part;part;");
  EXPECT_EQ(seen[1].Header("Content-Type"), "multipart/form-data; boundary=b");
  ASSERT_FALSE(progress.empty());
  // The count is 15 and not more, so bytes sent in the dropped attempt are not carried over. A
  // total of -1 means that the length is unknown.
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{15, -1}));
}

// A streamed body is asked for in reads larger than libcurl's default of 64 kB, which cuts the
// reads and sends of a large upload, and arrives whole, counted or chunked.
TEST_F(Streams, LargeBodiesMoveInLargeReads) {
  constexpr std::size_t kBytes = 3 << 20;
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "counted" : "chunked");
    HttpServer server({Reply::Json(200, "{}")});
    // Shared by the test and the reader, it keeps the largest buffer the client has offered. The
    // offset further down is made per opening instead, so that a reopened body starts at zero.
    auto largest = std::make_shared<std::size_t>(0);
    BodySource source;
    // A stated length is sent as Content-Length, while -1 marks it as unknown and leads to a
    // chunked body.
    source.Length = counted ? static_cast<std::int64_t>(kBytes) : -1;
    source.Open = [largest]() -> std::expected<BodyReader, Error> {
      auto offset = std::make_shared<std::size_t>(0);
      return BodyReader(
          [largest, offset](char* buffer, std::size_t size) -> std::expected<std::size_t, Error> {
            *largest = std::max(*largest, size);
            // Gives what fits in the buffer or what is left, whichever is less. Once the offset
            // reaches kBytes this is 0, which ends the body.
            const std::size_t n = std::min(size, kBytes - *offset);
            for (std::size_t i = 0; i < n; ++i)
              buffer[i] = static_cast<char>('a' + (*offset + i) % 26);
            *offset += n;
            return n;
          });
    };
    Request request = http::Setup(Config(server.url()), "/uploads");
    request.R.SetBodyStream(source, "application/octet-stream");
    auto [answer, err] = request.R.Send("POST", request.Url);
    ASSERT_FALSE(err) << err.message();
    // 64 << 10 is 65536. A buffer of just that size would fail, so the client must have asked for
    // a larger one.
    EXPECT_GT(*largest, std::size_t{64} << 10);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Chunked, !counted);
    ASSERT_EQ(seen[0].Body.size(), kBytes);
    // The byte at position i depends on i alone, so a lost or swapped block shows however the
    // reads were cut. One flag replaces three million separate expectations and stops at the first
    // difference.
    bool intact = true;
    for (std::size_t i = 0; i < kBytes && intact; ++i)
      intact = seen[0].Body[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(intact);
  }
}

TEST_F(Streams, ReaderFailureFailsTheAttempt) {
  HttpServer server({Reply::Json(200, "{}")});
  BodySource source;
  // Ten bytes are promised but none are delivered, so the attempt cannot end as a complete upload.
  source.Length = 10;
  source.Open = []() -> std::expected<BodyReader, Error> {
    return BodyReader([](char*, std::size_t) -> std::expected<std::size_t, Error> {
      return std::unexpected(Error("read big.bin: input/output error"));
    });
  };
  Request request = http::Setup(Config(server.url()), "/uploads");
  request.R.SetBodyStream(source, "");
  // The reader's own text has to come through. libcurl learns no more than that the read callback
  // gave up, so the message must be kept aside and put in place of its general one.
  EXPECT_EQ(request.R.Send("POST", request.Url).second.message(),
            "Post \"" + server.url() + "/uploads\": read big.bin: input/output error");
}

// Gives a test a directory of its own for sink files. FilesInDir counts the entries at its top
// level, which shows whether a failed attempt left a file behind.
class Sinks : public ClientTest {
 protected:
  std::size_t FilesInDir() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }
  // Has to stay above dir_, which is initialised from it: members are set up in the order of their
  // declaration.
  testsupport::TempDir temp_{"vantor-client"};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(Sinks, BodyGoesToTheSinkForEveryStatusWithWireProgress) {
  const std::string big(300000, 'z');
  const std::string zipped = Gzip(big);
  HttpServer server([&](const RecordedRequest& seen) {
    // The declared length is that of the packed bytes, while the sink is to receive the unpacked
    // ones.
    if (seen.Target == "/ok") return Reply{200, "", {{"Content-Encoding", "gzip"}}, zipped};
    return Reply::Text(404, "gone");
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  TempFileSink ok_sink(dir_.string(), "id1", false);  // named, to be read back
  Request ok = http::Setup(Config(server.url()), "/ok");
  ok.R.SetBodySink(&ok_sink);
  ok.R.SetDownloadProgress(
      [&](std::int64_t received, std::int64_t total) { reports.emplace_back(received, total); });
  auto [answer, err] = ok.R.Send("GET", ok.Url);
  ASSERT_FALSE(err) << err.message();
  // With a sink set, the answer's own body stays empty, so the bytes are not held a second time in
  // memory.
  EXPECT_EQ(answer.Body.View(), "");
  EXPECT_EQ(ReadFile(ok_sink.path()), big);
  // Progress counts the bytes on the wire against the declared length of those bytes.
  ASSERT_FALSE(reports.empty());
  // Comparing with big.size() would be wrong here: the file grows to 300000 bytes, but far fewer
  // cross the wire, and a progress display has to end at its total.
  const auto wire = static_cast<std::int64_t>(zipped.size());
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{wire, wire}));

  MemorySink memory;
  Request missing = http::Setup(Config(server.url()), "/missing");
  missing.R.SetBodySink(&memory);
  auto [gone, err2] = missing.R.Send("GET", missing.Url);
  ASSERT_FALSE(err2);
  EXPECT_EQ(gone.StatusCode, 404);
  EXPECT_EQ(gone.Body.View(), "");
  // The sink gets the body of an error answer too, so a caller has to look at the status before
  // using what was stored.
  EXPECT_EQ(memory.bytes(), "gone");
}

TEST_F(Sinks, SinkThatCannotBeginIsAnAttemptError) {
  HttpServer server({Reply::Text(200, "data")});
  // The directory does not exist, so the sink fails when it tries to open its file. By then the
  // request has reached the server, which is why both attempts are counted below.
  TempFileSink sink((dir_ / "missing").string(), "id");
  Request request = http::Setup(Config(server.url(), 1), "/f");
  request.R.SetBodySink(&sink);
  const auto err = request.R.Send("GET", request.Url).second;
  EXPECT_EQ(err.message(), "Get \"" + server.url() + "/f\": open id: no such file or directory");
  EXPECT_EQ(server.requests().size(), 2u);  // retried like a transport failure
}

TEST_F(Sinks, EveryAttemptBeginsTheBodyAfresh) {
  // The first connection drops in the middle of the body, the second delivers it whole.
  RawServer server([](Connection& connection) {
    connection.ReadRequest();
    // Connections count from 1. The first one promises ten bytes, sends the six of "broken" and
    // closes.
    if (connection.number() == 1) {
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nbroken");
      return;
    }
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
  });
  TempFileSink sink(dir_.string(), "id", false);  // named, to be read back
  Request request = http::Setup(Config(server.url(), 1), "/f");
  request.R.SetBodySink(&sink);
  ASSERT_FALSE(request.R.Send("GET", request.Url).second);
  EXPECT_EQ(server.connections(), 2);
  // If the second attempt went on writing where the first had stopped, the file would begin with
  // "broken".
  EXPECT_EQ(ReadFile(sink.path()), "0123456789");
  EXPECT_EQ(FilesInDir(), 1u) << "the first attempt's file is gone";
}

TEST_F(Sinks, ProgressIsThrottledButAlwaysEndsWithAReport) {
  RawServer server([](Connection& connection) {
    // The loop ends when the client closes its side and ReadRequest gives nothing more.
    while (auto seen = connection.ReadRequest()) {
      if (seen->Target == "/empty") {
        connection.SendReply(Reply::Text(200, ""));
        continue;
      }
      // Several pieces with gaps, so the client reads more than once.
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n");
      for (int i = 0; i < 3; ++i) {
        connection.Pause(30ms);
        connection.Send(std::string(10000, 'a'));
      }
    }
  });
  // A clock that never moves: no report passes the 200 ms gate, except the last one.
  Seams frozen = CurrentSeams();
  const auto start = std::chrono::steady_clock::now();
  // The start time is captured by value, so the clock gives the same moment at each call and no
  // time seems to pass between two reports.
  frozen.SteadyNow = [start] { return start; };
  ScopedSeams still(frozen);
  for (const char* path : {"/body", "/empty"}) {
    std::vector<std::int64_t> reports;
    MemorySink sink;
    Request request = http::Setup(Config(server.url()), path);
    request.R.SetBodySink(&sink);
    request.R.SetDownloadProgress(
        [&](std::int64_t received, std::int64_t) { reports.push_back(received); });
    ASSERT_FALSE(request.R.Send("GET", request.Url).second);
    // Wrapped in a string_view to compare the text. Two plain pointers would be compared by
    // address.
    if (std::string_view(path) == "/body") {
      // The pieces bring 10000, 20000 and 30000 bytes, but the first ones are held back and just
      // the closing report gets through, with the full count.
      EXPECT_EQ(reports, std::vector<std::int64_t>{30000});
      EXPECT_EQ(sink.bytes().size(), 30000u);
    } else {
      // Without a byte received there is nothing to report, so a display must not wait for a
      // closing call.
      EXPECT_TRUE(reports.empty());
    }
  }
}

using Truncated = ClientTest;

TEST_F(Truncated, ShortBodyFailsTheAttempt) {
  RawServer server([](Connection& connection) {
    connection.ReadRequest();
    // Promises 100 bytes and sends 11. Unless the two are compared, the closed connection would
    // look like the normal end of a body.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
  });
  Request request = http::Setup(Config(server.url(), 1), "/x");
  EXPECT_EQ(request.R.Send("GET", request.Url).second.message(),
            "Get \"" + server.url() + "/x\": unexpected EOF");
  // The status line had already arrived, but a cut-off body still counts as a transport failure,
  // so the one retry is used.
  EXPECT_EQ(server.connections(), 2);
}

using Proxies = ClientTest;

TEST_F(Proxies, UpperCaseHttpProxyIsUsed) {
  HttpServer proxy({Reply::Json(200, R"({"success":true})")});
  // For plain HTTP, libcurl itself looks at the lower-case http_proxy alone, so the upper-case
  // name works because the client passes it on.
  env_["HTTP_PROXY"] = proxy.url();
  // Names under ".invalid" are reserved and do not resolve, so an answer can have come through the
  // proxy alone.
  Request request = http::Setup(Config("http://api.example.invalid/v1"), "/uploads");
  auto [answer, err] = request.R.Send("GET", request.Url);
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is sent the full URL instead of the path, as it has to know which host is meant.
  EXPECT_EQ(proxy.requests()[0].Target, "http://api.example.invalid/v1/uploads");
}

}  // namespace
}  // namespace vantor::http

namespace vantor::http {
namespace {

using Tls = ClientTest;

TEST_F(Tls, CertificatesAreCheckedAgainstTheSystemRoots) {
  // The server's certificate does not lead back to a system root, so a client that checks it has
  // to refuse the connection.
  testing::TlsServer server([](const testing::RecordedRequest&) {
    return testing::Reply::Json(200, R"({"success":true})");
  });
  Request request = http::Setup(Config(server.url()), "/x");
  const auto err = request.R.Send("GET", request.Url).second;
  // Just the start of the message is compared, because the reason after "tls: " is worded by the
  // TLS library.
  EXPECT_TRUE(err.message().starts_with("Get \"" + server.url() + "/x\": tls: ")) << err.message();
  // The handshake fails before the request is written, so neither headers nor a key would reach
  // such a server. Here requests() is a count, not a list.
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace vantor::http
