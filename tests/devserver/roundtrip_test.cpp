// vantor against the devserver: the commands a user runs, over loopback, end to end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "live_server.h"
#include "support/process.h"

namespace vantor::devserver_test {
namespace {

testsupport::ProcessResult Vantor(const LiveServer& server, std::vector<std::string> args,
                                  testsupport::EnvironmentChanges env = {},
                                  const fs::path& workingDirectory = {}) {
  env["VANTOR_ENDPOINT"] = server.base();
  env["VANTOR_RETRIES"] = "0";
  env["TZ"] = "UTC";
  return testsupport::RunVantor(std::move(args), std::move(env), workingDirectory.string());
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The id in the first line of a detail view.
std::string IdOf(const std::string& detail) {
  const std::string label = "   Upload-Id: ";
  if (detail.rfind(label, 0) != 0) return "";
  return detail.substr(label.size(), detail.find('\n') - label.size());
}

TEST(DevserverRoundTrip, UploadAFileAndATreeAndDownloadThemBack) {
  LiveServer server;
  testsupport::TempDir from("vantor-from");
  testsupport::TempDir to("vantor-to");
  const std::string big = Generated(3 << 20);
  Write(from.path() / "big.bin", big);
  Write(from.path() / "pics/a.txt", "sunset\n");
  Write(from.path() / "pics/sub/b.txt", "alps\n");
  Write(from.path() / "my \"best\" report.pdf", "%PDF-1.4\n");

  // Silent: the body goes with a Content-Length; with the bar it is streamed in chunks.
  auto file =
      Vantor(server, {"upload", "-s", "-e", "1d", "-D", "trip", "big.bin"}, {}, from.path());
  ASSERT_EQ(file.status, 0) << file.err;
  const std::string fileId = IdOf(file.out);
  ASSERT_FALSE(fileId.empty()) << file.out;
  EXPECT_NE(file.out.find("    Filename: big.bin\n"), std::string::npos);

  auto tree = Vantor(server, {"upload", "pics"}, {}, from.path());
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.err.find("100%"), std::string::npos) << tree.err;  // the bar was drawn
  const std::string treeId = IdOf(tree.out);
  auto c = server.client();
  const records::Upload treeRecord = *Send(c, "GET", "/api/v1/uploads/" + treeId).body.Uploads.at(0);
  EXPECT_EQ(treeRecord.Members, (std::vector<std::string>{"a.txt", "b.txt"}));

  auto named = Vantor(server, {"upload", "-s", "my \"best\" report.pdf"}, {}, from.path());
  ASSERT_EQ(named.status, 0) << named.err;
  const std::string namedId = IdOf(named.out);
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + namedId).body.Uploads.at(0)->File,
            "my \"best\" report.pdf");

  for (auto [id, saved] :
       {std::pair{fileId, std::string("big.bin")}, std::pair{treeId, treeId + ".zip"},
        std::pair{namedId, std::string("mybestreport.pdf")}}) {
    auto got = Vantor(server, {"download", "-s", id}, {}, to.path());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, id + " successfully downloaded to file " + saved + ".");
    EXPECT_TRUE(fs::exists(to.path() / saved)) << saved;
  }
  EXPECT_TRUE(Read(to.path() / "big.bin") == big);
  EXPECT_EQ(Read(to.path() / "mybestreport.pdf"), "%PDF-1.4\n");
  auto zip = c.Get("/api/v1/uploads/" + treeId + "/file");
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->body == Read(to.path() / (treeId + ".zip")));
}

TEST(DevserverRoundTrip, AnAsapUploadCanBeDownloadedOnce) {
  LiveServer server;
  testsupport::TempDir dir("vantor-asap");
  Write(dir.path() / "once.txt", "only once\n");
  auto made = Vantor(server, {"upload", "-s", "-e", "asap", "once.txt"}, {}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string id = IdOf(made.out);
  fs::remove(dir.path() / "once.txt");
  EXPECT_EQ(Vantor(server, {"download", "-s", id}, {}, dir.path()).status, 0);
  EXPECT_EQ(Read(dir.path() / "once.txt"), "only once\n");
  auto again = Vantor(server, {"download", "-s", id}, {}, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: bad response: 404 Not Found\n");
  EXPECT_TRUE(server.files().empty());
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
