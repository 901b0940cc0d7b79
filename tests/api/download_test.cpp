#include "api/download.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "records/untaint.h"

namespace vantor::api {
namespace {

TEST(CleanFileName, IsUntaintWithTheFileNameExpressionWithoutLeadingDots) {
  struct Case {
    std::string Name;
    std::string Clean;
  };
  const std::vector<Case> cases = {
      {"report 7.pdf", "report7.pdf"},
      {"../../etc/passwd", "etcpasswd"},
      {".bashrc", "bashrc"},
      {"...", ""},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"a.b..c", "a.b..c"},
      {"\xc3\xa9t\xc3\xa9.txt", "t.txt"},          // characters beyond ASCII go whole
      {"x\xff\xfe.bin", "x.bin"},                  // and so do bytes that are not UTF-8
      {"a\r\nb\tc\x7f", "abc"},                    // control characters
      {"~user/$HOME;`rm`|&.sh", "userHOMErm.sh"},  // shell and path characters
      {"Na-me_1.TXT", "Na-me_1.TXT"},
      {". .hidden", "hidden"},  // the dots go after the cleaning
  };
  const re2::RE2 unwanted(R"([^a-zA-Z0-9\-\._])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CleanFileName(c.Name), c.Clean);
    std::string untainted = records::Untaint(c.Name, unwanted).Text;
    untainted.erase(0, untainted.find_first_not_of('.'));
    EXPECT_EQ(CleanFileName(c.Name), untainted);
  }
}

}  // namespace
}  // namespace vantor::api
