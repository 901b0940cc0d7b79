// vantor against the devserver: the commands a user runs, over loopback, end to end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_server.h"
#include "support/process.h"

namespace vantor::devserver_test {
namespace {

testsupport::ProcessResult Vantor(const LiveServer& server, std::vector<std::string> args,
                                  testsupport::EnvironmentChanges env = {}) {
  env["VANTOR_ENDPOINT"] = server.base();
  env["VANTOR_RETRIES"] = "0";
  env["TZ"] = "UTC";
  return testsupport::RunVantor(std::move(args), std::move(env));
}

TEST(DevserverRoundTrip, ListDescribeModifyDeleteAnUpload) {
  LiveServer server;
  auto c = server.client();
  const std::string id =
      Upload(c,
             {{"upload[]", "x", "notes.txt"}, {"description", "holiday", ""}, {"expire", "1d", ""}})
          .body.Uploads.at(0)
          ->Id;
  server.clock += 60;
  Upload(c, {{"upload[]", "y", "other.txt"}, {"description", "work", ""}});

  auto listed = Vantor(server, {"list", "-q", "^hol"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, fmt::format("UPLOAD-ID{}\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED            "
                                    "\tFILE      \n{}\tholiday    \t1d    \tdefault\t2023-11-14 "
                                    "22:13:20\tnotes.txt\t\n\n",
                                    std::string(id.size() - 9, ' '), id));
  EXPECT_EQ(Vantor(server, {"list", "--apicontext", "nowhere"}).out.find(id), std::string::npos);

  auto changed = Vantor(server, {"modify", "-e", "2d", "-D", "trip", id});
  EXPECT_EQ(changed.status, 0) << changed.err;
  const std::string detail = fmt::format(
      "   Upload-Id: {}\n Description: trip\n      Expire: 2023-11-16 22:13:20\n"
      "     Context: default\n     Created: 2023-11-14 22:13:20 +0000 UTC\n"
      "    Filename: notes.txt\n         Url: {}/uploads/{}/file\n\n",
      id, server.base(), id);
  EXPECT_EQ(changed.out, detail);
  EXPECT_EQ(Vantor(server, {"describe", id}).out, detail);

  auto deleted = Vantor(server, {"delete", id});
  EXPECT_EQ(deleted.out, fmt::format("Upload {} successfully deleted.\n", id));
  auto again = Vantor(server, {"describe", id});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            fmt::format("Error: bad response: 404 Not Found (Upload {} not found!)\n", id));
}

TEST(DevserverRoundTrip, CreateListModifyDeleteAForm) {
  LiveServer server;
  auto made = Vantor(server, {"form", "create", "-e", "3d", "-n", "me@example.org"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.out.rfind("     Form-Id: ", 0), 0u) << made.out;
  const std::string id = made.out.substr(14, made.out.find('\n') - 14);
  EXPECT_EQ(made.out, fmt::format("     Form-Id: {}\n Description: \n      Expire: 2023-11-17 "
                                  "22:13:20\n     Context: default\n     Created: 2023-11-14 "
                                  "22:13:20 +0000 UTC\n      Notify: me@example.org\n         "
                                  "Url: {}/forms/{}\n\n",
                                  id, server.base(), id));
  EXPECT_NE(Vantor(server, {"form", "list"}).out.find(id + "\t"), std::string::npos);
  auto changed = Vantor(server, {"form", "modify", "-D", "for Ann", id});
  EXPECT_NE(changed.out.find(" Description: for Ann\n"), std::string::npos) << changed.out;
  EXPECT_NE(changed.out.find("      Notify: me@example.org\n"), std::string::npos);
  EXPECT_EQ(Vantor(server, {"form", "delete", id}).out,
            fmt::format("Form {} successfully deleted.\n", id));
  EXPECT_EQ(Vantor(server, {"form", "list"}).out.find(id), std::string::npos);
}

TEST(DevserverRoundTrip, TheApiKeyTravelsAsABearerToken) {
  LiveServer server("s3cret");
  auto right = Vantor(server, {"list"}, {{"VANTOR_APIKEY", "s3cret"}});
  EXPECT_EQ(right.status, 0) << right.err;
  for (auto env : std::vector<testsupport::EnvironmentChanges>{{{"VANTOR_APIKEY", "wrong"}}, {}}) {
    auto refused = Vantor(server, {"list"}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: bad response: 401 Unauthorized (Invalid or missing API key!)\n");
  }
}

}  // namespace
}  // namespace vantor::devserver_test
