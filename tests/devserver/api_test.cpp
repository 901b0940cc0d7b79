// The devserver's API, driven over loopback: what vantor sends and what it relies on in answers.
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "live_server.h"
#include "zip_archive.h"

namespace vantor::devserver_test {
namespace {

// name -> content of every entry of a zip archive held in memory.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& zip) {
  // A vector keeps the order of the archive and any repeated names, both of which a map would
  // lose.
  std::vector<std::pair<std::string, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // Any result but ARCHIVE_OK ends the loop, an error as well as the regular end, so a damaged
  // archive shows up as missing entries. Callers should therefore compare the entries they expect.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string content;
    char buffer[8192];
    // Signed, because archive_read_data reports errors as negative numbers; zero marks the end of
    // the entry.
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) content.append(buffer, n);
    entries.emplace_back(archive_entry_pathname(entry), content);
  }
  // This also releases the entry, which belongs to the reader, so names and contents are copied
  // out before.
  archive_read_free(a);
  return entries;
}

// The result refers into the given answer. With a temporary Answer it is valid only until the end
// of the full expression, which is why callers copy the Id or compare a field right there.
const records::Upload& OnlyUpload(const Answer& a) {
  // Stands in when there is no upload, so that a failed count is reported and the test goes on
  // without dereferencing nothing.
  static const records::Upload none;
  EXPECT_EQ(a.Body.Uploads.size(), 1u) << a.Raw;
  return a.Body.Uploads.empty() || !a.Body.Uploads[0] ? none : *a.Body.Uploads[0];
}

std::string ListBody(const std::string& apicontext, const std::string& query) {
  // Doubled braces are fmt's way to write one brace. The values go in unescaped, so callers must
  // pass text that is already valid inside a JSON string.
  return fmt::format(R"({{"apicontext":"{}","query":"{}"}})", apicontext, query);
}

TEST(DevserverUpload, OneFileIsStoredAndDownloadedWithItsLengthAndACleanName) {
  LiveServer server;
  auto c = server.client();
  const std::string content = Generated(300000);
  // Each part is a field name, its content and a file name; plain settings leave the file name
  // empty.
  Answer made = Upload(c, {{"expire", "2h", ""},
                           {"description", "holiday <pics>", ""},
                           {"upload[]", content, R"(my \"best\" photo é.jpg)"}});
  ASSERT_EQ(made.Status, 201) << made.Raw;
  EXPECT_TRUE(made.Body.Success);
  const records::Upload& u = OnlyUpload(made);
  // The name was sent with a backslash before each quote, and the server has undone that escaping.
  EXPECT_EQ(u.File, R"(my "best" photo é.jpg)");
  EXPECT_EQ(u.Members, std::vector<std::string>{u.File});
  EXPECT_EQ(u.Expire, "2h");
  EXPECT_EQ(u.Description, "holiday <pics>");
  EXPECT_EQ(u.Context, "default");
  // The server's clock starts at this value, 2023-11-14 22:13:20 UTC, and the test moves it by
  // hand, so times can be compared exactly.
  EXPECT_EQ(u.Created.Unix(), 1700000000);
  EXPECT_TRUE(u.Created.IsRfc3339());
  EXPECT_EQ(u.Url, server.base() + "/uploads/" + u.Id + "/file");
  // The file and its record; nothing left of the upload.
  EXPECT_EQ(server.files(), (std::vector<std::string>{u.Id, u.Id + ".json"}));

  auto res = c.Get("/api/v1/uploads/" + u.Id + "/file");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(content.size()));
  // Only characters that vantor keeps when it cleans the name.
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            R"(attachment; filename="mybestphoto.jpg")");
  // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes.
  EXPECT_TRUE(res->body == content);
  // An upload with a duration stays after its download.
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + u.Id).Status, 200);
}

TEST(DevserverUpload, SeveralFilesBecomeOneZipWhoseMembersNameThem) {
  LiveServer server;
  auto c = server.client();
  // The parts cover a repeated name, a name with folders in front and a file without content. The
  // empty file is still a member, because it has a file name.
  Answer made = Upload(c, {{"upload[]", "first\n", "a.txt"},
                           {"upload[]", Generated(70000), "big.bin"},
                           {"upload[]", "second\n", "a.txt"},
                           {"upload[]", "", "../../etc/passwd"},
                           {"expire", "", ""},
                           {"description", "", ""}});
  ASSERT_EQ(made.Status, 201) << made.Raw;
  const records::Upload& u = OnlyUpload(made);
  // Members follow the order of sending. The second "a.txt" gets a number before its extension,
  // and only the last element of the path is kept.
  const std::vector<std::string> names{"a.txt", "big.bin", "a-2.txt", "passwd"};
  EXPECT_EQ(u.Members, names);
  EXPECT_EQ(u.File, u.Id + ".zip");
  EXPECT_EQ(u.Expire, "1d");  // the default for an empty setting

  auto res = c.Get("/api/v1/uploads/" + u.Id + "/file");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            fmt::format("attachment; filename=\"{}.zip\"", u.Id));
  auto entries = ZipEntries(res->body);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"a.txt", "first\n"}));
  EXPECT_EQ(entries[1].first, "big.bin");
  // Relies on Generated giving the same bytes each time for the same length.
  EXPECT_TRUE(entries[1].second == Generated(70000));
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"a-2.txt", "second\n"}));
  EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"passwd", ""}));
  // The whole zip is stored as one file under the id; the four members leave no files of their
  // own.
  EXPECT_EQ(server.files(), (std::vector<std::string>{u.Id, u.Id + ".json"}));
}

TEST(DevserverUpload, RefusedUploadsLeaveNothingBehind) {
  LiveServer server;
  auto c = server.client();
  struct Case {
    const char* About;
    // The type is written with its full name because the member is called Answer too, which would
    // otherwise change the meaning of that name within the struct.
    vantor::devserver_test::Answer Answer;
    int Status;
    std::string Message;
  };
  // The requests are sent while this list is filled, and the loop further down only inspects the
  // answers.
  std::vector<Case> cases;
  cases.push_back({"fields only", Upload(c, {{"expire", "1d", ""}}), 400, "No file uploaded!"});
  cases.push_back({"url-encoded fields (vantor's empty directory)",
                   Send(c, "POST", "/api/v1/uploads",
                        "description=&expire=", "application/x-www-form-urlencoded"),
                   400, "No file uploaded!"});
  cases.push_back({"expiry without a duration",
                   Upload(c, {{"expire", "soon", ""}, {"upload[]", "x", "x.txt"}}), 400,
                   "Invalid expire value!"});
  // The valid file part comes after the oversized field and must not be stored either.
  cases.push_back(
      {"a field beyond its limit",
       Upload(c, {{"description", std::string(70000, 'd'), ""}, {"upload[]", "x", "x.txt"}}), 400,
       "The description field is too long!"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.About);
    EXPECT_EQ(k.Answer.Status, k.Status) << k.Answer.Raw;
    EXPECT_FALSE(k.Answer.Body.Success);
    EXPECT_EQ(k.Answer.Body.Message, k.Message);
  }
  // Checked once after all four requests, so a leftover from any of them fails here.
  EXPECT_TRUE(server.files().empty());
  EXPECT_TRUE(Send(c, "GET", "/api/v1/uploads").Body.Uploads.empty());
}

TEST(DevserverList, FiltersByContextAndQueryFromTheBodyOfTheGet) {
  LiveServer server;
  auto c = server.client();
  std::map<std::string, std::string> ids;
  for (auto [file, description, expire] :
       {std::tuple{"report.pdf", "quarterly", "1d"}, std::tuple{"cat.png", "holiday", "asap"},
        std::tuple{"notes.txt", "holiday notes", "3h"}}) {
    ids[file] = OnlyUpload(Upload(c, {{"upload[]", "x", file},
                                      {"description", description, ""},
                                      {"expire", expire, ""}}))
                    .Id;
    // Ten seconds between uploads give each its own creation time: 22:13:20, 22:13:30 and
    // 22:13:40. The order of the list and the search by time below depend on it.
    server.Clock += 10;
  }
  struct Case {
    std::string Body;
    std::vector<std::string> Files;  // in creation order
  };
  // An empty filter restricts nothing, and when both are given both must match. The query is a
  // regular expression tried on several fields. Its backslashes pass through two layers: four in
  // the source are two in the JSON and one in the expression, so "\\\\.pdf$" looks for a literal
  // dot.
  const std::vector<Case> cases = {
      {"", {"report.pdf", "cat.png", "notes.txt"}},
      {ListBody("", ""), {"report.pdf", "cat.png", "notes.txt"}},
      {ListBody("default", ""), {"report.pdf", "cat.png", "notes.txt"}},
      {ListBody("elsewhere", ""), {}},
      {ListBody("", "^holiday"), {"cat.png", "notes.txt"}},              // description
      {ListBody("", "\\\\.pdf$"), {"report.pdf"}},                       // file
      {ListBody("", "asap"), {"cat.png"}},                               // expire
      {ListBody("", "2023-11-14 22:13:30 \\\\+0000 UTC"), {"cat.png"}},  // created
      {ListBody("elsewhere", "holiday"), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Body);
    Answer a = Send(c, "GET", "/api/v1/uploads", k.Body);
    ASSERT_EQ(a.Status, 200) << a.Raw;
    std::vector<std::string> files;
    for (const auto& u : a.Body.Uploads) files.push_back(u->File);
    EXPECT_EQ(files, k.Files);
    EXPECT_TRUE(a.Body.Forms.empty());
  }
  // The connection carried exactly one request: the GET body was not read as a second one.
  EXPECT_EQ(server.log(3 + cases.size()).size(), 3 + cases.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no late extra line
  // Three uploads and nine cases make 12 lines; a body taken for a request of its own would add
  // another.
  EXPECT_EQ(server.log().size(), 3 + cases.size());

  Answer bad = Send(c, "GET", "/api/v1/uploads", ListBody("", "("));
  EXPECT_EQ(bad.Status, 400);
  // rfind with position 0 tests for a prefix. The rest of the message describes the error in the
  // expression and is left open.
  EXPECT_EQ(bad.Body.Message.rfind("Invalid query: ", 0), 0u) << bad.Body.Message;
  // Valid JSON that is not an object gets a different message from an object whose query is not a
  // text.
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads", "[1]").Body.Message, "Invalid filter body!");
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads", R"({"query":5})").Body.Message,
            "Invalid query filter!");
}

TEST(DevserverRecords, DescribeModifyAndDeleteAnUpload) {
  LiveServer server;
  auto c = server.client();
  std::string id =
      OnlyUpload(
          Upload(c, {{"upload[]", "x", "x.txt"}, {"description", "old", ""}, {"expire", "1h", ""}}))
          .Id;
  const std::string path = "/api/v1/uploads/" + id;

  // What vantor's modify sends: the whole record, unset settings as empty texts.
  Answer changed =
      Send(c, "PUT", path,
           R"({"type":0,"id":"","expire":"2d","file":"","members":null,)"
           R"("uploaded":-6795364578.8713455,"context":"","description":"","url":""})");
  ASSERT_EQ(changed.Status, 200) << changed.Raw;
  EXPECT_EQ(OnlyUpload(changed).Expire, "2d");
  EXPECT_EQ(OnlyUpload(changed).Description, "old");  // empty leaves it as it was
  // Read back with a new request, to show that the change was stored and not merely echoed in the
  // answer.
  EXPECT_EQ(OnlyUpload(Send(c, "GET", path)).Expire, "2d");

  struct Case {
    std::string Body;
    int Status;
    std::string Message;
  };
  for (const Case& k : std::vector<Case>{
           {R"({"expire":"never"})", 400, "Invalid expire value!"},
           {R"({"expire":5})", 400, ""},  // a decoding error; its text is the decoder's
           {"not json", 400, ""},
       }) {
    SCOPED_TRACE(k.Body);
    Answer a = Send(c, "PUT", path, k.Body);
    EXPECT_EQ(a.Status, k.Status);
    EXPECT_FALSE(a.Body.Success);
    // An empty expected message means that the text is not checked.
    if (!k.Message.empty()) {
      EXPECT_EQ(a.Body.Message, k.Message);
    }
  }
  EXPECT_EQ(OnlyUpload(Send(c, "GET", path)).Expire, "2d");  // the refused changes left no trace

  Answer gone = Send(c, "DELETE", path);
  EXPECT_EQ(gone.Status, 200);
  EXPECT_TRUE(gone.Body.Success);
  EXPECT_TRUE(server.files().empty());
  for (std::string method : {"GET", "PUT", "DELETE"}) {
    // PUT gets a valid body, so its 404 comes from the absent record and not from a refused
    // change.
    Answer a = Send(c, method, path, method == "PUT" ? R"({"expire":"1d"})" : "");
    EXPECT_EQ(a.Status, 404) << method;
    EXPECT_EQ(a.Body.Message, "Upload " + id + " not found!");
  }
  EXPECT_EQ(Send(c, "GET", path + "/file").Status, 404);
  // A form id is not an upload id, and the other way round.
  std::string form = Send(c, "POST", "/api/v1/forms", "{}").Body.Forms.at(0)->Id;
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + form).Status, 404);
}

TEST(DevserverExpiry, AsapGoesWithTheFirstDownloadAndDurationsRunOut) {
  LiveServer server;
  auto c = server.client();
  std::string once =
      OnlyUpload(Upload(c, {{"upload[]", "secret", "s.txt"}, {"expire", "asap", ""}})).Id;
  std::string hour = OnlyUpload(Upload(c, {{"upload[]", "x", "h.txt"}, {"expire", "1h", ""}})).Id;
  std::string form = Send(c, "POST", "/api/v1/forms", R"({"expire":"30m"})").Body.Forms.at(0)->Id;

  auto first = c.Get("/api/v1/uploads/" + once + "/file");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "secret");
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + once + "/file").Status, 404);
  // The single download removes the record along with the content.
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + once).Status, 404);
  // A form has only its record, while an upload has a content file and a record. Sorted because
  // the ids, and so their order, are not known in advance.
  std::vector<std::string> left{form + ".json", hour, hour + ".json"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(server.files(), left);

  // The form lasts 30 minutes, or 1800 seconds. At 1799 it is still found, and one second later,
  // at exactly 1800, it is gone: the end of the duration already counts as expired.
  server.Clock += 30 * 60 - 1;
  EXPECT_EQ(Send(c, "GET", "/api/v1/forms/" + form).Status, 200);
  server.Clock += 1;
  EXPECT_EQ(Send(c, "GET", "/api/v1/forms/" + form).Status, 404);
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + hour).Status, 200);
  // Brings the total to 3600 seconds, the full hour of the remaining upload.
  server.Clock += 30 * 60;
  EXPECT_TRUE(Send(c, "GET", "/api/v1/uploads").Body.Uploads.empty());
  // Expiry removes the files as well, not just the entry in the list.
  EXPECT_TRUE(server.files().empty());
}

TEST(DevserverForms, CreateListDescribeModifyDelete) {
  LiveServer server;
  auto c = server.client();
  // What vantor's form create sends with -e 3d -n me@example.org.
  Answer made = Send(c, "POST", "/api/v1/forms",
                     R"({"type":0,"id":"","expire":"3d","description":"","uploaded":)"
                     R"(-6795364578.8713455,"context":"","url":"","notify":"me@example.org"})");
  ASSERT_EQ(made.Status, 201) << made.Raw;
  ASSERT_EQ(made.Body.Forms.size(), 1u);
  records::Form f = *made.Body.Forms[0];
  EXPECT_EQ(f.Expire, "3d");
  EXPECT_EQ(f.Notify, "me@example.org");
  EXPECT_EQ(f.Context, "default");
  EXPECT_EQ(f.Url, server.base() + "/forms/" + f.Id);
  EXPECT_TRUE(made.Body.Uploads.empty());
  // A form's expiry is checked when it is created, as an upload's is.
  EXPECT_EQ(Send(c, "POST", "/api/v1/forms", R"({"expire":"x"})").Status, 400);

  Answer listed = Send(c, "GET", "/api/v1/forms", ListBody("default", "^$"));  // empty description
  ASSERT_EQ(listed.Body.Forms.size(), 1u);
  EXPECT_EQ(listed.Body.Forms[0]->Id, f.Id);
  // Forms and uploads are listed apart, so the new form must not appear here.
  EXPECT_TRUE(Send(c, "GET", "/api/v1/uploads").Body.Uploads.empty());

  // Only the description carries a value. The empty expire and notify leave "3d" and the address
  // as they were.
  Answer changed = Send(c, "PUT", "/api/v1/forms/" + f.Id,
                        R"({"expire":"","description":"for Ann","notify":""})");
  ASSERT_EQ(changed.Body.Forms.size(), 1u);
  EXPECT_EQ(changed.Body.Forms[0]->Description, "for Ann");
  EXPECT_EQ(changed.Body.Forms[0]->Notify, "me@example.org");
  EXPECT_EQ(changed.Body.Forms[0]->Expire, "3d");
  EXPECT_EQ(Send(c, "GET", "/api/v1/forms/" + f.Id).Body.Forms.at(0)->Description, "for Ann");

  EXPECT_EQ(Send(c, "DELETE", "/api/v1/forms/" + f.Id).Status, 200);
  EXPECT_EQ(Send(c, "GET", "/api/v1/forms/" + f.Id).Body.Message, "Form " + f.Id + " not found!");
}

TEST(DevserverRestart, AServerOnTheSameFolderFindsTheRecordsAgain) {
  // Declared ahead of both servers so that the folder outlives them.
  testsupport::TempDir dir("vantor-devkeep");
  std::string upload;
  std::string form;
  std::string gone;
  {
    // The inner block ends this server before the second one starts, so the two do not use the
    // folder at the same time. The ids are copied out because they are needed afterwards.
    LiveServer first("", dir.path());
    auto c = first.client();
    upload = OnlyUpload(Upload(c, {{"upload[]", "kept\n", "k.txt"}, {"description", "d", ""}})).Id;
    gone = OnlyUpload(Upload(c, {{"upload[]", "x", "x.txt"}, {"expire", "1m", ""}})).Id;
    form = Send(c, "POST", "/api/v1/forms", R"({"notify":"me@example.org"})").Body.Forms.at(0)->Id;
  }
  LiveServer second("", dir.path());
  second.Clock += 120;  // the 1m upload has run out meanwhile
  auto c = second.client();
  Answer listed = Send(c, "GET", "/api/v1/uploads");
  ASSERT_EQ(listed.Body.Uploads.size(), 1u) << listed.Raw;
  const records::Upload& u = *listed.Body.Uploads[0];
  EXPECT_EQ(u.Id, upload);
  EXPECT_EQ(u.Description, "d");
  // The creation time comes from the stored record and is not renewed by the restart.
  EXPECT_EQ(u.Created.Unix(), 1700000000);
  EXPECT_EQ(u.Url, second.base() + "/uploads/" + upload + "/file");  // the new address
  auto file = c.Get("/api/v1/uploads/" + upload + "/file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "kept\n");
  Answer forms = Send(c, "GET", "/api/v1/forms");
  ASSERT_EQ(forms.Body.Forms.size(), 1u);
  EXPECT_EQ(forms.Body.Forms[0]->Notify, "me@example.org");
  EXPECT_EQ(forms.Body.Forms[0]->Url, second.base() + "/forms/" + form);
  EXPECT_EQ(Send(c, "GET", "/api/v1/uploads/" + gone).Status, 404);
  std::vector<std::string> left{form + ".json", upload, upload + ".json"};
  std::sort(left.begin(), left.end());
  // The expired upload has left neither content nor record, although it was stored by the previous
  // server.
  EXPECT_EQ(second.files(), left);
}

TEST(DevserverApiKey, EveryRequestNeedsTheKeyAsABearerToken) {
  LiveServer server("k3y");
  struct Case {
    const char* About;
    std::string Authorization;
    int Status;
  };
  // One key is longer than the right one and one is shorter, so a comparison that stops at the
  // shorter length would fail here.
  for (const Case& k : std::vector<Case>{{"no header", "", 401},
                                         {"wrong key", "Bearer k3y!", 401},
                                         {"a prefix of the key", "Bearer k3", 401},
                                         {"another scheme", "Basic k3y", 401},
                                         {"the key", "Bearer k3y", 200}}) {
    SCOPED_TRACE(k.About);
    auto c = server.client();
    httplib::Headers headers;
    // An empty text means that the header is left out, not that it is sent without a value.
    if (!k.Authorization.empty()) headers.emplace("Authorization", k.Authorization);
    auto res = c.Get("/api/v1/uploads", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.Status);
    auto body = records::DecodeResponse(res->body);
    // A refusal still has to carry a body in the usual response format, since the message is read
    // from it.
    ASSERT_TRUE(body) << res->body;
    EXPECT_EQ(body->Success, k.Status == 200);
    if (k.Status == 401) {
      EXPECT_EQ(body->Message, "Invalid or missing API key!");
    }
  }
  // An upload refused for its key stores nothing.
  auto c = server.client();
  EXPECT_EQ(Upload(c, {{"upload[]", Generated(200000), "x.bin"}}).Status, 401);
  EXPECT_TRUE(server.files().empty());
}

TEST(DevserverLog, OneLinePerRequestWithTheRequestQuoted) {
  LiveServer server;
  auto c = server.client();
  // A line is written after its answer has gone out, so each one is awaited before the next
  // request: otherwise two lines may land in either order.
  Send(c, "GET", "/api/v1/uploads");
  ASSERT_EQ(server.log(1).size(), 1u);
  Send(c, "GET", "/api/v1/uploads/nope");
  ASSERT_EQ(server.log(2).size(), 2u);
  // %0A is a line break once decoded. The log must write it as \n within the quotes, or one
  // request would spread over two lines.
  Send(c, "GET", "/api/v1/x%0Ay");
  auto log = server.log(3);
  ASSERT_EQ(log.size(), 3u);
  // The time is that of the server's clock, so the whole line can be compared.
  EXPECT_EQ(log[0], R"(2023-11-14T22:13:20Z 127.0.0.1 "GET /api/v1/uploads" 200 68)");
  // Starts at the first quote, leaving out the time and the address already covered by the first
  // line.
  EXPECT_EQ(log[1].substr(log[1].find('"')), R"("GET /api/v1/uploads/nope" 404 91)");
  EXPECT_EQ(log[2].substr(log[2].find('"')), R"("GET /api/v1/x\ny" 404 79)");
}

TEST(DevserverParts, KeysAndMemberNames) {
  // Keys match only when length and content are equal; two empty keys count as the same.
  EXPECT_TRUE(devserver::SameKey("abc", "abc"));
  EXPECT_TRUE(devserver::SameKey("", ""));
  EXPECT_FALSE(devserver::SameKey("abc", "abd"));
  EXPECT_FALSE(devserver::SameKey("ab", "abc"));
  EXPECT_FALSE(devserver::SameKey("", "abc"));

  // The object remembers the names it has handed out, so each result depends on the calls before
  // it.
  devserver::MemberNames names;
  std::vector<std::string> got;
  // Both "/" and "\" separate folders, and a name with nothing usable in it, such as ".." or "",
  // becomes "file". ".hidden" counts as having no extension, so its number goes at the end.
  // "a-4.txt" is sent as a name of its own and takes that number, so the next "a.txt" moves on to
  // "a-5.txt".
  for (std::string_view sent : {"a.txt", "dir/a.txt", "..", "C:\\x\\b", "", ".hidden", ".hidden",
                                "a.txt", "noext", "noext", "a-4.txt", "a.txt", "a.txt"}) {
    got.push_back(names.Add(sent));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "a-2.txt", "file", "b", "file-2", ".hidden",
                                           ".hidden-2", "a-3.txt", "noext", "noext-2", "a-4.txt",
                                           "a-5.txt", "a-6.txt"}));
  EXPECT_EQ(names.names(), got);
}

}  // namespace
}  // namespace vantor::devserver_test
