// The status line of an error answer is the server's text too: its reason phrase reaches the
// error line with control characters shown as escapes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/ops_support.h"
#include "support/http_server.h"

namespace vantor::ops_e2e {
namespace {

using testing::HttpServer;
using testing::Reply;

TEST(ErrorLine, ReasonPhraseAndMessageAreShownInert) {
  HttpServer server(std::vector<Reply>{
      Reply{404, "Not\x1b]0;t\x07 Found\x9b", {}, R"({"message":"m\u001b[2K\r"})"}});
  Scratch scratch;
  auto options = scratch.Options({"form", "describe", "f1"});
  options.Environment["VANTOR_ENDPOINT"] = server.url() + "/api";
  options.Environment["VANTOR_RETRIES"] = "0";
  auto r = testsupport::RunProcess(options);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Error: bad response: 404 Not\\x1b]0;t\\a Found\\x9b (m\\x1b[2K\\r)\n");
}

}  // namespace
}  // namespace vantor::ops_e2e
