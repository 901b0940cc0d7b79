// The case runner itself: a case that holds tells the truth, and every kind of check fails, naming
// itself, when the program does something else.
#include "e2e/case_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vantor::e2e {
namespace {

using testing::RecordedRequest;

// Runs `yaml` as a case file and gives its failures.
std::vector<std::string> RunYaml(const std::string& yaml) {
  // The directory has to outlive the run, because the runner reads both files from it. It is
  // removed when this function returns, after the failures have been collected.
  testsupport::TempDir dir("vantor-case-test");
  std::ofstream(dir.path() / "case.yaml") << yaml;
  // Placed beside the case, where kListing refers to it by bare name as its body_file.
  std::ofstream(dir.path() / "answer.json") << R"({"success":true,"uploads":[]})";
  return RunCaseFile(dir.path() / "case.yaml", "case.yaml");
}

// Gives one failure per line and "" for none, so comparing with "" both checks for success and
// prints the failures when there are some.
std::string Joined(const std::vector<std::string>& failures) {
  std::string out;
  for (const auto& f : failures) out += f + "\n";
  return out;
}

// A list run against an empty listing, with a key from the home's configuration file.
const std::string kListing = R"(
args: [list, -q, "x{port}"]
home_files:
  .config/vantor/vantor.json: '{"apikey": "k3y"}'
files:
  kept.txt: "kept\n"
  gen.bin: {size: 300}
  tree/b/x: ""
  link: {symlink: kept.txt}
  fifo: {fifo: true}
  empty/: {dir: true}
answers:
  - body_file: answer.json
    headers: {Content-Type: application/json}
    gzip: true
)";

// One expectation that holds is the base. Each case then edits a single spot of it and must
// produce exactly the matching failure, which shows that the check looks at that spot and that the
// others stay quiet.
TEST(CaseRunner, EveryCheckPassesOrFailsNamingItself) {
  const std::string k_request = R"(
requests:
  - method: GET
    path: /api/uploads
    headers: {User-Agent: "vantor-{version}", Authorization: Bearer k3y}
    absent: [Cookie]
    json: {query: "x{port}", apicontext: ""}
    body: '{"apicontext":"","query":"x{port}"}'
    chunked: false
stdout: "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tFILE \n\n"
stderr: ""
status: 0
files_after:
  kept.txt: "kept\n"
  gen.bin: {size: 300}
  tree/b/x: ""
  link: {symlink: kept.txt}
  fifo: {fifo: true}
  empty/: {dir: true}
)";
  // The unedited text has to pass first; otherwise a failure in the loop below could come from the
  // base and not from the edit.
  EXPECT_EQ(Joined(RunYaml(kListing + k_request)), "");

  // From is replaced once, at its first occurrence. In "stdout regex" the rest of the old text
  // becomes the value of a key x, so the YAML stays valid and the unknown key is the one thing
  // reported. In "request count" the inserted {} demands nothing of the request it is matched
  // with, leaving just the count to fail.
  struct Case {
    const char* What;
    std::string From, To;  // kRequest with `from` replaced by `to`
    std::string Failure;   // a piece of the one failure expected
  } cases[] = {
      {"method", "method: GET", "method: PUT", "request 1 (GET /api/uploads): method"},
      {"path", "path: /api/uploads", "path: /api/forms", "request 1 (GET /api/uploads): path"},
      {"header", "Bearer k3y", "Bearer other", "header Authorization: expected \"Bearer other\""},
      {"absent", "[Cookie]", "[Authorization]", "header Authorization must be absent"},
      {"json as data", "query: \"x{port}\"", "query: \"y\"", "json: expected"},
      {"bytes", "body: '{\"apicontext\":\"\",", "body: '{\"apicontext\": \"\",", "body: expected"},
      {"chunked", "chunked: false", "chunked: true", "chunked: expected true, got false"},
      {"request count", "requests:\n", "requests:\n  - {}\n",
       "requests: expected 2, the server saw 1"},
      {"stdout", "FILE \\n\\n", "FILE \\n", "stdout: expected"},
      {"stdout regex", "stdout: \"UPLOAD-ID", "stdout: {regex: \"FILE.*\"}\nx: \"",
       "unknown key 'x'"},
      {"stderr", "stderr: \"\"", "stderr: {contains: [Error]}",
       "stderr: \"\" does not contain \"Error\""},
      {"status", "status: 0", "status: 1", "status: expected 1, got 0"},
      {"file content", "gen.bin: {size: 300}\n  tree", "gen.bin: {size: 299}\n  tree",
       "files_after gen.bin: expected 299 bytes"},
      {"file missing", "  empty/: {dir: true}\n", "  empty/: {dir: true}\n  new: \"\"\n",
       "files_after new: missing"},
      {"file left over", "  tree/b/x: \"\"\n  link", "  link", "files_after tree/b/x: unexpected"},
      {"link", "link: {symlink: kept.txt}\n  fifo", "link: {symlink: gen.bin}\n  fifo",
       "files_after link: expected a link to \"gen.bin\""},
      {"misspelt key", "status: 0", "statuss: 0", "case.yaml: unknown key 'statuss'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh copy for each case, so edits do not add up. kListing stays as it is: the same files
    // are set up and the same command runs, and only the expectation changes.
    std::string request = k_request;
    const auto at = request.find(c.From);
    // A From that no longer occurs in k_request stops the test here, before replace() would throw
    // on npos.
    ASSERT_NE(at, std::string::npos);
    request.replace(at, c.From.size(), c.To);
    const auto failures = RunYaml(kListing + request);
    // Exactly one failure: an edit that also upset a second check would be reported as an error
    // too.
    ASSERT_EQ(failures.size(), 1u) << Joined(failures);
    EXPECT_NE(failures[0].find(c.Failure), std::string::npos) << failures[0];
    EXPECT_TRUE(failures[0].starts_with("case.yaml: ")) << failures[0];
  }
  // The unclosed list is not valid YAML; it must come back as a failure in the list and not as an
  // exception.
  EXPECT_NE(Joined(RunYaml("args: [")).find("case.yaml: cannot read the case"), std::string::npos);
}

TEST(CaseRunner, MultipartIsComparedPartByPartWithTheBoundaryFree) {
  RecordedRequest sent;
  // The boundary is quoted in the header but bare in the body, so the quotes have to be taken off
  // before the body is split.
  sent.Headers = {{"Content-Type", "multipart/form-data; boundary=\"b0und\""}};
  // Two contents are chosen to trip a careless split: the text file ends in a newline of its own
  // before the CRLF that closes the part, and the last file is three bytes with a newline in the
  // middle.
  sent.Body =
      "--b0und\r\nContent-Disposition: form-data; name=\"expire\"\r\n\r\n1d\r\n"
      "--b0und\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nholiday\r\n"
      "--b0und\r\nContent-Disposition: form-data; name=\"upload[]\"; filename=\"a "
      "\\\"1\\\".txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nhello\n\r\n"
      "--b0und\r\nContent-Disposition: form-data; name=\"upload[]\"; filename=\"g.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\x03\n\x11\r\n"
      "--b0und--\r\n";
  const std::string fields =
      "  - {name: description, content: holiday}\n"  // fields in any order
      "  - {name: expire, content: 1d}\n";
  // The name is written here unescaped, a "1".txt, while the request carries it with backslashes
  // before the quotes.
  const std::string file_a =
      "  - {name: \"upload[]\", filename: 'a \"1\".txt', type: text/plain, content: "
      "\"hello\\n\"}\n";
  // No type is given, so the part passes whatever its Content-Type says.
  const std::string file_g = "  - {name: \"upload[]\", filename: g.bin, content: {size: 3}}\n";
  // Fields are matched as a set and files by position: description before expire passes although
  // expire was sent first, while swapping the two files fails.
  struct Case {
    const char* What;
    std::string Parts;
    std::string Failure;  // empty: passes
  } cases[] = {
      {"as sent", fields + file_a + file_g, ""},
      {"files out of order", fields + file_g + file_a, "file part 1 filename"},
      {"a field missing", "  - {name: expire, content: 1d}\n" + file_a + file_g,
       "unexpected field part {name: \"description\""},
      {"a field differs", fields + "  - {name: expire, content: 2d}\n" + file_a + file_g,
       "no field part {name: expire, content: 2d}"},
      {"a file missing", fields + file_a, "expected 1 file parts, got 2"},
      {"content differs",
       fields + file_a + "  - {name: \"upload[]\", filename: g.bin, content: {size: 4}}\n",
       "file part 2 content: expected 4 bytes, got 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const auto failures =
        CheckRequest(YAML::Load("multipart:\n" + c.Parts), sent, Placeholders{}, "request 1");
    if (c.Failure.empty()) {
      EXPECT_EQ(Joined(failures), "");
    } else {
      // Looks for one piece among all failures, because a single difference may break several
      // checks: swapped files differ in name and in content.
      EXPECT_NE(Joined(failures).find(c.Failure), std::string::npos) << Joined(failures);
    }
  }
  // The last 13 bytes are the CRLF that ends part 4 (2), the closing --b0und-- (9) and its CRLF
  // (2), so the body now stops right after the content of the fourth part.
  sent.Body.erase(sent.Body.size() - 13);  // no closing boundary
  EXPECT_NE(Joined(CheckRequest(YAML::Load("multipart: []"), sent, Placeholders{}, "r"))
                .find("part 4 is not closed by a boundary"),
            std::string::npos);
}

}  // namespace
}  // namespace vantor::e2e
