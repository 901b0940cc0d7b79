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

// Runs the built program as a child process against a live devserver and checks its exit status,
// its exact output and the files it leaves. One helper starts each command and sets the endpoint,
// retries and time zone last, so they override whatever a test passes in. Ids are cut from the
// output of the creating command and fed to the later ones, so each test depends on its steps
// running in order. Some tests also ask the server directly, to see what was stored rather than
// what was printed.
testsupport::ProcessResult Vantor(const LiveServer& server, std::vector<std::string> args,
                                  testsupport::EnvironmentChanges env = {},
                                  const fs::path& working_directory = {}) {
  env["VANTOR_ENDPOINT"] = server.base();
  env["VANTOR_RETRIES"] = "0";
  env["TZ"] = "UTC";
  return testsupport::RunVantor(std::move(args), std::move(env), working_directory.string());
}

// A file that cannot be opened reads as "", so a missing download shows up as a content mismatch.
// Binary mode keeps the bytes as they are.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, so the content is on disk before a
// child process is started to read it.
void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The id in the first line of a detail view.
std::string IdOf(const std::string& detail) {
  // Fourteen characters. Output that does not begin with them, such as an error, yields an empty
  // id. Without a newline the length wraps to a huge value and substr simply takes the rest.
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
  // Quotes and spaces in the name have to survive the quoting of the multipart header on the way
  // up.
  Write(from.path() / "my \"best\" report.pdf", "%PDF-1.4\n");

  // Silent: the body goes with a Content-Length; with the bar it is streamed in chunks.
  auto file =
      Vantor(server, {"upload", "-s", "-e", "1d", "-D", "trip", "big.bin"}, {}, from.path());
  ASSERT_EQ(file.Status, 0) << file.Err;
  const std::string file_id = IdOf(file.Out);
  ASSERT_FALSE(file_id.empty()) << file.Out;
  EXPECT_NE(file.Out.find("    Filename: big.bin\n"), std::string::npos);

  auto tree = Vantor(server, {"upload", "pics"}, {}, from.path());
  ASSERT_EQ(tree.Status, 0) << tree.Err;
  EXPECT_NE(tree.Err.find("100%"), std::string::npos) << tree.Err;  // the bar was drawn
  const std::string tree_id = IdOf(tree.Out);
  auto c = server.client();
  // Copied out of the answer, so the record does not depend on how long the answer lives.
  const records::Upload tree_record =
      *Send(c, "GET", "/api/v1/uploads/" + tree_id).Body.Uploads.at(0);
  // Members carry bare file names: pics/sub/b.txt is listed as b.txt, without its directories.
  EXPECT_EQ(tree_record.Members, (std::vector<std::string>{"a.txt", "b.txt"}));

  auto named = Vantor(server, {"upload", "-s", "my \"best\" report.pdf"}, {}, from.path());
  ASSERT_EQ(named.Status, 0) << named.Err;
  const std::string named_id = IdOf(named.Out);
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + named_id).Body.Uploads.at(0)->File,
            "my \"best\" report.pdf");

  // Three rules for the saved name: a plain name is kept, a tree becomes its id plus .zip, and
  // quotes and spaces are dropped, so my "best" report.pdf is saved as mybestreport.pdf although
  // the server still holds the original name.
  for (auto [id, saved] :
       {std::pair{file_id, std::string("big.bin")}, std::pair{tree_id, tree_id + ".zip"},
        std::pair{named_id, std::string("mybestreport.pdf")}}) {
    // Saving goes to a second directory, where the uploaded originals cannot be mistaken for
    // downloads.
    auto got = Vantor(server, {"download", "-s", id}, {}, to.path());
    EXPECT_EQ(got.Status, 0) << got.Err;
    EXPECT_EQ(got.Out, id + " successfully downloaded to file " + saved + ".");
    EXPECT_TRUE(fs::exists(to.path() / saved)) << saved;
  }
  EXPECT_TRUE(Read(to.path() / "big.bin") == big);
  EXPECT_EQ(Read(to.path() / "mybestreport.pdf"), "%PDF-1.4\n");
  auto zip = c.Get("/api/v1/uploads/" + tree_id + "/file");
  ASSERT_TRUE(zip);
  // The saved archive is compared with a second fetch, so both downloads of one tree must be
  // identical byte for byte.
  EXPECT_TRUE(zip->body == Read(to.path() / (tree_id + ".zip")));
}

TEST(DevserverRoundTrip, AnAsapUploadCanBeDownloadedOnce) {
  LiveServer server;
  testsupport::TempDir dir("vantor-asap");
  Write(dir.path() / "once.txt", "only once\n");
  auto made = Vantor(server, {"upload", "-s", "-e", "asap", "once.txt"}, {}, dir.path());
  ASSERT_EQ(made.Status, 0) << made.Err;
  const std::string id = IdOf(made.Out);
  // With the source gone, the content read below can only have come from the download.
  fs::remove(dir.path() / "once.txt");
  EXPECT_EQ(Vantor(server, {"download", "-s", id}, {}, dir.path()).Status, 0);
  EXPECT_EQ(Read(dir.path() / "once.txt"), "only once\n");
  auto again = Vantor(server, {"download", "-s", id}, {}, dir.path());
  EXPECT_EQ(again.Status, 1);
  EXPECT_EQ(again.Err, "Error: bad response: 404 Not Found\n");
  // The single download must also have removed the stored data from the server, not just hidden
  // the record.
  EXPECT_TRUE(server.files().empty());
}

TEST(DevserverRoundTrip, ListDescribeModifyDeleteAnUpload) {
  LiveServer server;
  auto c = server.client();
  const std::string id =
      Upload(c,
             {{"upload[]", "x", "notes.txt"}, {"description", "holiday", ""}, {"expire", "1d", ""}})
          .Body.Uploads.at(0)
          ->Id;
  // Moves the server's clock, so the second upload is a minute younger and a time counted from now
  // differs from one counted from the first upload.
  server.Clock += 60;
  Upload(c, {{"upload[]", "y", "other.txt"}, {"description", "work", ""}});

  auto listed = Vantor(server, {"list", "-q", "^hol"});
  EXPECT_EQ(listed.Status, 0) << listed.Err;
  // The id column is as wide as the id, so the nine characters of UPLOAD-ID are padded by
  // id.size() - 9. The subtraction is unsigned and needs ids of at least nine characters.
  EXPECT_EQ(listed.Out, fmt::format("UPLOAD-ID{}\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED            "
                                    "\tFILE      \n{}\tholiday    \t1d    \tdefault\t2023-11-14 "
                                    "22:13:20\tnotes.txt\t\n\n",
                                    std::string(id.size() - 9, ' '), id));
  EXPECT_EQ(Vantor(server, {"list", "--apicontext", "nowhere"}).Out.find(id), std::string::npos);

  auto changed = Vantor(server, {"modify", "-e", "2d", "-D", "trip", id});
  EXPECT_EQ(changed.Status, 0) << changed.Err;
  // Expiry counts from creation, not from the change: 2023-11-14 22:13:20 plus two days is
  // 2023-11-16 22:13:20. Counted from the moved clock it would end in 22:14:20.
  const std::string detail = fmt::format(
      "   Upload-Id: {}\n Description: trip\n      Expire: 2023-11-16 22:13:20\n"
      "     Context: default\n     Created: 2023-11-14 22:13:20 +0000 UTC\n"
      "    Filename: notes.txt\n         Url: {}/uploads/{}/file\n\n",
      id, server.base(), id);
  EXPECT_EQ(changed.Out, detail);
  EXPECT_EQ(Vantor(server, {"describe", id}).Out, detail);

  auto deleted = Vantor(server, {"delete", id});
  EXPECT_EQ(deleted.Out, fmt::format("Upload {} successfully deleted.\n", id));
  auto again = Vantor(server, {"describe", id});
  EXPECT_EQ(again.Status, 1);
  EXPECT_EQ(again.Err,
            fmt::format("Error: bad response: 404 Not Found (Upload {} not found!)\n", id));
}

TEST(DevserverRoundTrip, CreateListModifyDeleteAForm) {
  LiveServer server;
  auto made = Vantor(server, {"form", "create", "-e", "3d", "-n", "me@example.org"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  ASSERT_EQ(made.Out.rfind("     Form-Id: ", 0), 0u) << made.Out;
  // The label checked above is 14 characters long, so the id runs from there to the end of the
  // line.
  const std::string id = made.Out.substr(14, made.Out.find('\n') - 14);
  EXPECT_EQ(made.Out, fmt::format("     Form-Id: {}\n Description: \n      Expire: 2023-11-17 "
                                  "22:13:20\n     Context: default\n     Created: 2023-11-14 "
                                  "22:13:20 +0000 UTC\n      Notify: me@example.org\n         "
                                  "Url: {}/forms/{}\n\n",
                                  id, server.base(), id));
  EXPECT_NE(Vantor(server, {"form", "list"}).Out.find(id + "\t"), std::string::npos);
  auto changed = Vantor(server, {"form", "modify", "-D", "for Ann", id});
  EXPECT_NE(changed.Out.find(" Description: for Ann\n"), std::string::npos) << changed.Out;
  // Only the description was given to modify; the address set at creation must remain.
  EXPECT_NE(changed.Out.find("      Notify: me@example.org\n"), std::string::npos);
  EXPECT_EQ(Vantor(server, {"form", "delete", id}).Out,
            fmt::format("Form {} successfully deleted.\n", id));
  EXPECT_EQ(Vantor(server, {"form", "list"}).Out.find(id), std::string::npos);
}

TEST(DevserverRoundTrip, TheApiKeyTravelsAsABearerToken) {
  LiveServer server("s3cret");
  auto right = Vantor(server, {"list"}, {{"VANTOR_APIKEY", "s3cret"}});
  EXPECT_EQ(right.Status, 0) << right.Err;
  // A wrong key and no key at all must get the same refusal, so the message does not tell which of
  // the two it was.
  for (auto env : std::vector<testsupport::EnvironmentChanges>{{{"VANTOR_APIKEY", "wrong"}}, {}}) {
    auto refused = Vantor(server, {"list"}, env);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Err, "Error: bad response: 401 Unauthorized (Invalid or missing API key!)\n");
  }
}

}  // namespace
}  // namespace vantor::devserver_test
