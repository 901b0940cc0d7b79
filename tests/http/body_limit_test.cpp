// The ceiling of an answer body held in memory, and what it leaves alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "http/request.h"
#include "http/sink.h"
#include "support/client_fixture.h"
#include "support/gzip.h"
#include "support/http_server.h"
#include "support/process.h"

namespace vantor::http {
namespace {

using testing::Gzip;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;

// Lowers the cap on answer bodies held in memory to 4096 bytes and sends requests to a loopback
// server to see where the cap bites. The small limit is installed on top of the base fixture's
// set-up and dropped before its tear-down. One test crosses the cap with plain and gzip bodies,
// and the other sends a larger body to a file sink, where the cap does not apply.
class BodyLimit : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // Starting from the seams in force after the base set-up keeps them and changes the limit
    // alone.
    Seams seams = CurrentSeams();
    seams.BodyLimit = 4096;
    limited_ = std::make_unique<ScopedSeams>(std::move(seams));
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, before the base fixture takes down its own state.
    limited_.reset();
    ClientTest::TearDown();
  }
  std::unique_ptr<ScopedSeams> limited_;
};

TEST_F(BodyLimit, ABodyPastTheLimitFailsAndIsNotFetchedAgain) {
  // The limit is inclusive: 4096 bytes pass, 4097 fail.
  const std::string fits(4096, 'a');
  const std::string over(4097, 'b');
  HttpServer server([&](const RecordedRequest& seen) {
    if (seen.Target == "/fits") return Reply::Text(200, fits);
    if (seen.Target == "/over") return Reply::Text(200, over);
    // Inflated, past the limit; on the wire a few dozen bytes.
    return Reply{200, "", {{"Content-Encoding", "gzip"}}, Gzip(std::string(1 << 20, '\0'))};
  });
  Request ok = http::Setup(Config(server.url()), "/fits");
  auto [answer, err] = ok.R.Send("GET", ok.Url);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(answer.Body.View(), fits);

  for (const char* path : {"/over", "/bomb"}) {
    SCOPED_TRACE(path);
    const std::size_t before = server.requests().size();
    // Three retries are allowed, so a count of before + 1 shows that this error ends the send at
    // once.
    Request request = http::Setup(Config(server.url(), 3), path);
    const auto failed = request.R.Send("GET", request.Url).second;
    EXPECT_EQ(failed.message(),
              "Get \"" + server.url() + path +
                  "\": answer body too large: vantor holds at most 4096 bytes of an answer in "
                  "memory");
    EXPECT_EQ(server.requests().size(), before + 1);  // the same answer would come again
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(BodyLimit, ABodySavedToAFileHasNone) {
  const std::string big(100000, 'z');
  HttpServer server({Reply::Text(200, big)});
  const testsupport::TempDir temp("vantor-body-limit");
  const auto& dir = temp.path();
  TempFileSink sink(dir.string(), "file");
  Request request = http::Setup(Config(server.url()), "/file");
  request.R.SetBodySink(&sink);
  const auto err = request.R.Send("GET", request.Url).second;
  EXPECT_FALSE(err) << err.message();
  // The file is read back under its final name, so the commit has to come first.
  EXPECT_FALSE(sink.Commit("file"));
  std::ifstream in(dir / "file", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), big);
}

}  // namespace
}  // namespace vantor::http
