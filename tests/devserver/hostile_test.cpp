// The devserver against a hostile neighbour on the same machine: links planted in its folder,
// clients that send their request slowly, bodies that never end, and names that repeat.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live_server.h"
#include "server.h"

namespace vantor::devserver_test {
namespace {

// A file that cannot be opened reads as an empty string, so a comparison with known content fails
// instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the content is in the file
// before the next step looks at it.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(DevserverPlantedLinks, AreNeitherWrittenThroughNorServedNorLoaded) {
  testsupport::TempDir outside("vantor-devvictim");
  fs::path victim = outside.path() / "victim";
  WriteFile(victim, "precious\n");
  // The owner may write the victim, so its unchanged content below cannot be put down to file
  // permissions.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  testsupport::TempDir dir("vantor-devlinks");
  std::string id;
  {
    // This server lives in a block of its own so that it has stopped before a second one opens the
    // same folder.
    LiveServer server("", dir.path());
    auto c = server.client();
    Answer up = Upload(c, {{"upload[]", "mine\n", "m.txt"}});
    ASSERT_EQ(up.Status, 201) << up.Raw;
    id = up.Body.Uploads.at(0)->Id;

    // The temporary file of a record, and the record itself, planted as links to the victim.
    for (std::string planted : {id + ".json.tmp", id + ".json"}) {
      SCOPED_TRACE(planted);
      // create_symlink fails if the name is taken, and remove accepts a name that is absent, so
      // this works for both the record and its temporary file.
      fs::remove(dir.path() / planted);
      fs::create_symlink(victim, dir.path() / planted);
      Answer changed = Send(c, "PUT", "/api/v1/uploads/" + id, R"({"description":"changed"})");
      EXPECT_EQ(changed.Status, 200) << changed.Raw;
      EXPECT_EQ(ReadFile(victim), "precious\n");
      // The record must end up as a real file in both rounds. Renaming a planted temporary link
      // into place would leave the victim untouched but still fail here.
      EXPECT_FALSE(fs::is_symlink(dir.path() / (id + ".json")));
    }
    fs::remove(dir.path() / (id + ".json.tmp"));

    // The uploaded file replaced by a link to the victim: its bytes are not served.
    fs::remove(dir.path() / id);
    fs::create_symlink(victim, dir.path() / id);
    auto got = c.Get("/api/v1/uploads/" + id + "/file");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 500);
    EXPECT_EQ(got->body.find("precious"), std::string::npos) << got->body;
  }
  // A record planted as a link (to a record of an upload whose file is there) is not loaded.
  std::string planted(32, 'a');
  fs::copy_file(dir.path() / (id + ".json"), outside.path() / "record.json");
  std::string record = ReadFile(outside.path() / "record.json");
  // Every mention of the old id becomes the planted one, so a record that disagrees with its own
  // file name cannot be the reason it is skipped.
  for (size_t at = record.find(id); at != std::string::npos; at = record.find(id, at)) {
    record.replace(at, id.size(), planted);
  }
  WriteFile(outside.path() / "record.json", record);
  // The planted upload gets a file as well, which leaves the link as the reason for its absence
  // from the list.
  WriteFile(dir.path() / planted, "x");
  fs::create_symlink(outside.path() / "record.json", dir.path() / (planted + ".json"));
  LiveServer again("", dir.path());
  auto c = again.client();
  Answer listed = Send(c, "GET", "/api/v1/uploads");
  ASSERT_EQ(listed.Status, 200);
  for (const auto& u : listed.Body.Uploads) EXPECT_NE(u->Id, planted);
}

TEST(DevserverSlowClients, AHeadSentByteByByteDoesNotKeepOthersOut) {
  LiveServer server;
  // More connections than the server has workers, each one byte into its request and silent.
  unsigned workers = std::max(8u, std::thread::hardware_concurrency() - 1);
  // RawConnection can be neither copied nor moved, hence the pointers. The connections stay open
  // until the test ends, so all of them are still pending during the request below.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (unsigned i = 0; i < 2 * workers; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send("G"));
  }
  // Gives the server time to take up the silent connections before an ordinary client asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto c = server.client();
  c.set_read_timeout(8);
  auto listed = c.Get("/api/v1/uploads");
  ASSERT_TRUE(listed) << httplib::to_string(listed.error());
  EXPECT_EQ(listed->status, 200);

  // A head that never ends is cut off after a few seconds, and one that grows without end too.
  RawConnection endless(server.port());
  ASSERT_TRUE(endless.Send("GET /api/v1/uploads HTTP/1.1\r\n"));
  auto started = std::chrono::steady_clock::now();
  // All 100 rounds would sleep for at least ten seconds, so finishing in under nine means that a
  // send failed first.
  for (int i = 0; i < 100 && endless.Send("X-Slow: 1\r\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  RawConnection huge(server.port());
  ASSERT_TRUE(huge.Send("GET /api/v1/uploads HTTP/1.1\r\n"));
  std::string header = "X-Big: " + std::string(4000, 'b') + "\r\n";
  // Counts the bytes the socket took, which includes those waiting in kernel buffers, so the limit
  // is generous. One header is 7 + 4000 + 2 = 4009 bytes, and at most 4184 of them fit below 16
  // MiB.
  size_t sent = 0;
  while (sent < (64u << 20) && huge.Send(header)) sent += header.size();
  EXPECT_LT(sent, 16u << 20);
}

TEST(DevserverManyParts, EightThousandPartsOfOneNameAreNamedAtOnce) {
  LiveServer server;
  std::vector<Part> parts(8000, Part{"upload[]", "r", "README.md"});
  auto c = server.client();
  // An answer slower than this leaves Status at 0, so naming that gets too slow with many equal
  // names fails the test.
  c.set_read_timeout(20);
  Answer up = Upload(c, parts);
  ASSERT_EQ(up.Status, 201) << up.Raw.substr(0, 200);
  ASSERT_TRUE(up.Body.Uploads.at(0)->Members.has_value());
  const auto& members = *up.Body.Uploads.at(0)->Members;
  ASSERT_EQ(members.size(), 8000u);
  EXPECT_EQ(members[0], "README.md");
  // The first part keeps its name and later ones get their position, counted from one, before the
  // extension: index 1 gives 2 and index 7999 gives 8000.
  EXPECT_EQ(members[1], "README-2.md");
  EXPECT_EQ(members[7999], "README-8000.md");
  EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), 8000u);
}

TEST(DevserverBodies, BodiesOtherThanUploadsAreCapped) {
  LiveServer server;
  struct Case {
    // Holds the request line and its length header without the closing blank line, which the loop
    // adds after a Content-Type.
    std::string Head;
    std::string Body;
    int Status;
  };
  std::string big(70000, 'x');
  // The cases that claim 3000000000 bytes send none of them, so the refusal has to come from the
  // header alone. That number is also above the largest signed 32-bit value, 2147483647. The
  // chunked case announces no length and expects 411 instead.
  std::vector<Case> cases{
      {"PUT /api/v1/uploads/nosuchid HTTP/1.1\r\nContent-Length: 3000000000\r\n", "", 413},
      {"PUT /api/v1/forms/nosuchid HTTP/1.1\r\nContent-Length: 70000\r\n", big, 413},
      {"POST /api/v1/forms HTTP/1.1\r\nContent-Length: 3000000000\r\n", "", 413},
      {"DELETE /api/v1/uploads/x HTTP/1.1\r\nContent-Length: 3000000000\r\n", "", 413},
      {"POST /api/v1/nothing HTTP/1.1\r\nContent-Length: 3000000000\r\n", "", 413},
      {"GET /api/v1/uploads HTTP/1.1\r\nContent-Length: 3000000000\r\n", "", 413},
      {"PUT /api/v1/uploads/nosuchid HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "10000\r\n", 411},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Head);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.Send(k.Head + "Content-Type: application/json\r\n\r\n" + k.Body));
    std::string answer = conn.Receive();
    // The first 12 characters are the protocol, a space and the three digits of the status.
    EXPECT_EQ(answer.substr(0, 12), fmt::format("HTTP/1.1 {}", k.Status)) << answer;
    EXPECT_NE(answer.find(R"("success":false)"), std::string::npos) << answer;
  }
  // Below the cap a body is read as before.
  auto c = server.client();
  // The JSON around the text adds 18 bytes, which makes a body of 60018, while 70000 was refused
  // above.
  Answer form =
      Send(c, "POST", "/api/v1/forms", R"({"description":")" + std::string(60000, 'd') + R"("})");
  EXPECT_EQ(form.Status, 201);
}

TEST(DevserverListen, TheNameIsResolvedAndEveryAddressMustBeLoopback) {
  struct Case {
    const char* Host;
    const char* Error;  // empty: it binds
  };
  // A refused host is quoted as given, and the address it resolved to is added when the two
  // differ, as with 10.1 and 10.0.0.1.
  for (const Case& k : std::vector<Case>{
           {"127.0.0.1", ""},
           {"127.1", ""},  // a short form of 127.0.0.1
           {"::1", ""},
           {"localhost", ""},
           {"0.0.0.0",
            "\"0.0.0.0\" is not a loopback address: this server is only for this "
            "machine"},
           {"10.1",
            "\"10.1\" is 10.0.0.1, not a loopback address: this server is only for this "
            "machine"},
           {"::", "\"::\" is not a loopback address: this server is only for this machine"},
       }) {
    SCOPED_TRACE(k.Host);
    devserver::ServerOptions options;
    testsupport::TempDir dir("vantor-devlisten");
    options.Host = k.Host;
    options.Port = 0;
    options.Dir = dir.path().string();
    // Declared after its folder, so the server is destroyed first. Only Bind is called, since the
    // address is judged before anything is served.
    devserver::DevServer server(options);
    auto bound = server.Bind();
    if (*k.Error == '\0') {
      EXPECT_TRUE(bound.has_value()) << bound.error().message();
    } else {
      ASSERT_FALSE(bound.has_value());
      EXPECT_EQ(bound.error().message(), k.Error);
    }
  }
}

}  // namespace
}  // namespace vantor::devserver_test
