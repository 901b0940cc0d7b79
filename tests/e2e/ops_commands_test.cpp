// What the case files under tests/e2e/cases/ cannot say about the record commands: how the requests
// are spread over connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"

namespace vantor {
namespace {

using testing::HttpServer;
using testing::Reply;

TEST(OpsCommands, DeleteUsesAClientOfItsOwnForEveryId) {
  HttpServer server(std::vector<Reply>{Reply::Json(200, R"({"success":true})")});
  auto r = testsupport::RunVantor({"-r", "0", "-p", server.url() + "/api", "delete", "a", "b"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Target, "/api/uploads/a");
  EXPECT_EQ(requests[1].Target, "/api/uploads/b");
  EXPECT_NE(requests[0].Connection, requests[1].Connection);
}

}  // namespace
}  // namespace vantor
