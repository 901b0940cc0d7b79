#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "environment.h"
#include "records/timestamp.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/zone_file.h"
#include "text/width.h"
#include "views.h"
#include "views/output.h"

namespace vantor::views {
namespace {

using vantor::testing::ScopedEnv;

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Every table test runs with a fixed zone and a locale where ambiguous characters are narrow.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TZ", testing::kPlusTwoZone);
    env_.Set("LC_ALL", "C.UTF-8");
  }
  void largeListing();
  ScopedEnv env_;
};

// The layout rule, restated plainly for comparing large tables: columns as wide as their widest
// line, cells padded and split at newlines, a tab after every cell, a blank after the last header.
std::string layout(const std::vector<std::string>& headers,
                   const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> all = rows;
  all.insert(all.begin(), headers);
  const auto lines = [](const std::string& cell) {
    std::vector<std::string> out;
    std::istringstream in(cell);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (out.empty() || cell.ends_with('\n')) out.emplace_back();
    return out;
  };
  std::vector<std::size_t> widths(headers.size(), 0);
  for (const auto& row : all) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      for (const auto& line : lines(row[c]))
        widths[c] = std::max(widths[c], text::DisplayWidth(line, false));
    }
  }
  std::string out;
  for (std::size_t r = 0; r < all.size(); ++r) {
    std::vector<std::vector<std::string>> cells;
    std::size_t height = 0;
    for (const auto& cell : all[r])
      height = std::max(height, cells.emplace_back(lines(cell)).size());
    for (std::size_t l = 0; l < height; ++l) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string line = l < cells[c].size() ? cells[c][l] : "";
        out += line + blanks(widths[c] - text::DisplayWidth(line, false));
        out += r == 0 && c + 1 == cells.size() ? ' ' : '\t';
      }
      out += '\n';
    }
  }
  return out + "\n";
}

// The cells of the listing's DESCRIPTION column, line by line, padding included.
std::vector<std::string> descriptions(const std::string& table) {
  std::vector<std::string> out;
  for (const std::string& line : vantor::testsupport::OutputLines(table)) {
    const std::size_t start = line.find('\t');
    out.push_back(start == std::string::npos
                      ? line
                      : line.substr(start + 1, line.find('\t', start + 1) - start - 1));
  }
  return out;
}

// The listing of uploads with these descriptions, decoded as the server would send them.
std::string describedListing(const std::vector<std::string>& json_descriptions) {
  std::string body = R"({"success":true,"uploads":[)";
  for (std::size_t i = 0; i < json_descriptions.size(); ++i) {
    body += fmt::format(R"({}{{"id":"i{}","description":"{}","uploaded":1700000000}})",
                        i == 0 ? "" : ",", i, json_descriptions[i]);
  }
  body += "]}";
  std::ostringstream out;
  EXPECT_FALSE(UploadsTable(out, body));
  return out.str();
}

TEST_F(TableTest, UploadsListingExample) {
  // The server sends the records out of order; the table is sorted by creation time.
  const char* body = R"({"success":true,"message":"","code":200,"uploads":[
    {"id":"gh89","description":"two\nlines","expire":"2h","context":"default",
     "uploaded":"2023-10-03T09:30:00Z","file":"b.txt","url":"u3"},
    {"id":"abc123","description":"test","expire":"1d","context":"default",
     "uploaded":"2023-10-01T11:47:23.5Z","file":"a.txt","url":"u1"},
    {"id":"def4567","description":"a fairly long description that needs no wrapping",
     "expire":"asap","context":"default","uploaded":"2023-10-02T08:00:00Z",
     "file":"report.pdf","url":"u2"}]})";
  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, body));

  std::string expected =
      "UPLOAD-ID\tDESCRIPTION" + blanks(37) + "\tEXPIRE\tCONTEXT\tCREATED" + blanks(12) + "\tFILE" +
      blanks(6) + " \n" + "abc123" + blanks(3) + "\ttest" + blanks(44) + "\t1d" + blanks(4) +
      "\tdefault\t2023-10-01 11:47:23\ta.txt" + blanks(5) + "\t\n" + "def4567" + blanks(2) +
      "\ta fairly long description that needs no wrapping\tasap" + blanks(2) +
      "\tdefault\t2023-10-02 08:00:00\treport.pdf\t\n" + "gh89" + blanks(5) + "\ttwo" + blanks(45) +
      "\t2h" + blanks(4) + "\tdefault\t2023-10-03 09:30:00\tb.txt" + blanks(5) + "\t\n" +
      blanks(9) + "\tlines" + blanks(43) + "\t" + blanks(6) + "\t" + blanks(7) + "\t" + blanks(19) +
      "\t" + blanks(10) + "\t\n" + "\n";
  EXPECT_EQ(out.str(), expected);
}

TEST_F(TableTest, FormsListingHasItsOwnFirstAndLastColumn) {
  const char* body = R"({"success":true,"message":"created","forms":[
    {"id":"f1","description":"d","expire":"1d","context":"ctx",
     "uploaded":"2023-10-01T11:47:23Z","notify":"me@example.com","url":"u"}]})";
  std::ostringstream out;
  ASSERT_FALSE(FormsTable(out, body));
  EXPECT_EQ(out.str(),
            "created\n"
            "FORM-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED" +
                blanks(12) + "\tNOTIFY" + blanks(8) + " \n" + "f1" + blanks(5) + "\td" +
                blanks(10) + "\t1d" + blanks(4) + "\tctx" + blanks(4) +
                "\t2023-10-01 11:47:23\tme@example.com\t\n" + "\n");
}

TEST_F(TableTest, EmptyOrMissingListPrintsMessageHeaderAndEmptyLine) {
  const std::string uploads_header = "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tFILE \n\n";
  const std::string forms_header = "FORM-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tNOTIFY \n\n";
  const struct {
    const char* Body;
    std::string Uploads;
    std::string Forms;
  } cases[] = {
      {R"({"success":true,"message":"ok","uploads":[],"forms":[]})", "ok\n" + uploads_header,
       "ok\n" + forms_header},
      {R"({"success":true})", uploads_header, forms_header},
      {R"({"success":true,"message":"","uploads":null,"forms":null})", uploads_header,
       forms_header},
  };
  for (const auto& c : cases) {
    std::ostringstream uploads, forms;
    EXPECT_FALSE(UploadsTable(uploads, c.Body)) << c.Body;
    EXPECT_FALSE(FormsTable(forms, c.Body)) << c.Body;
    EXPECT_EQ(uploads.str(), c.Uploads) << c.Body;
    EXPECT_EQ(forms.str(), c.Forms) << c.Body;
  }
}

// The first cell of every data line, in order.
std::vector<std::string> firstColumn(const std::string& table) {
  std::vector<std::string> ids;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line) && !line.empty()) {
    std::string id = line.substr(0, line.find('\t'));
    id.erase(id.find_last_not_of(' ') + 1);
    ids.push_back(id);
  }
  return ids;
}

TEST_F(TableTest, SortIsStableOnWholeCreationSeconds) {
  // a, b, d share a second (b has the smallest fraction), c is one second older, and e is read
  // from Unix seconds in the same second as a. Only the whole second orders; ties keep the
  // server's order. Null elements are skipped.
  const char* uploads = R"({"success":true,"uploads":[
    {"id":"a","uploaded":"2023-11-14T22:13:20.900Z"},
    null,
    {"id":"b","uploaded":"2023-11-14T22:13:20.100Z"},
    {"id":"c","uploaded":"2023-11-14T22:13:19.999Z"},
    {"id":"e","uploaded":1700000000.5},
    {"id":"d","uploaded":"2023-11-15T00:13:20+02:00"},
    null]})";
  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, uploads));
  EXPECT_EQ(firstColumn(out.str()), (std::vector<std::string>{"c", "a", "b", "e", "d"}));

  const char* forms = R"({"success":true,"forms":[
    {"id":"new","uploaded":1700000001},
    {"id":"old1","uploaded":1700000000.99},
    null,
    {"id":"old2","uploaded":1700000000}]})";
  std::ostringstream forms_out;
  ASSERT_FALSE(FormsTable(forms_out, forms));
  EXPECT_EQ(firstColumn(forms_out.str()), (std::vector<std::string>{"old1", "old2", "new"}));
}

TEST_F(TableTest, ALargeListingIsTheTableOfItsRowsInOrder) {
  // Many records, enough to fill many batches of the layout: the table that the layout rule makes
  // of the same cells, sorted stably by second. Seconds spread far both ways and repeat; cells
  // have several lines or wide characters; times are local, UTC and foreign; the local zone has
  // one offset or two.
  vantor::testsupport::TempDir zones;
  std::ofstream(zones.path() / "Fix", std::ios::binary)
      << vantor::testsupport::zoneFile({}, {{19800, false, "IST"}}, 0);
  env_.Set("TZDIR", zones.path().string());
  for (const char* zone : {"Fix", testing::kPlusTwoZone, testing::kBerlinZone}) {
    SCOPED_TRACE(zone);
    env_.Set("TZ", zone);
    largeListing();
  }
}

void TableTest::largeListing() {
  std::string body = R"({"success":true,"message":"","uploads":[)";
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> rows;
  for (int i = 0; i < 70000; ++i) {
    std::string uploaded;
    switch (i % 4) {
      case 0:
        uploaded = std::to_string((i * 7919 % 4001 - 2000) * std::int64_t{1000003});
        break;
      case 1:
        uploaded = "1700000000";
        break;
      case 2:
        uploaded = fmt::format(R"("2023-11-{:02}T08:{:02}:00Z")", i % 28 + 1, i % 60);
        break;
      default:
        uploaded = fmt::format(R"("2023-11-14T{:02}:13:20.5+05:30")", i % 24);
        break;
    }
    // As written in the body (a JSON escape for the line break), and as shown.
    const std::string written = i % 7 == 0    ? R"(two\nlines)"
                                : i % 11 == 0 ? "\u65e5\u672c " + std::to_string(i)
                                              : std::string(i % 13, 'd');
    const std::string shown = i % 7 == 0 ? "two\nlines" : written;
    body += fmt::format(
        R"({}{{"id":"r{:05}","description":"{}","expire":"{}d","context":"c{}","file":"f{}.txt",)"
        R"("url":"u","uploaded":{}}})",
        i == 0 ? "" : ",", i, written, i % 9, i % 3, i, uploaded);
    records::Timestamp created;
    ASSERT_FALSE(created.UnmarshalJSON(uploaded));
    rows.push_back({created.Unix(),
                    {fmt::format("r{:05}", i), shown, fmt::format("{}d", i % 9),
                     fmt::format("c{}", i % 3), created.DateTime(), fmt::format("f{}.txt", i)}});
  }
  body += "]}";
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<std::string>> cells;
  for (auto& row : rows) cells.push_back(row.second);

  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, body));
  // Compared line by line: a whole-text comparison of tables this large would be shown as a diff
  // too large to compute.
  const std::vector<std::string> got = vantor::testsupport::OutputLines(out.str());
  const std::vector<std::string> want = vantor::testsupport::OutputLines(
      layout({"UPLOAD-ID", "DESCRIPTION", "EXPIRE", "CONTEXT", "CREATED", "FILE"}, cells));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k], want[k]) << "line " << k;
  }
}

TEST_F(TableTest, OnlyNullRecordsGiveAnEmptyTable) {
  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, R"({"success":true,"uploads":[null,null]})"));
  EXPECT_EQ(out.str(), "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tFILE \n\n");
}

TEST_F(TableTest, ALaterListReplacesAnEarlierOneWithItsWidths) {
  // The list read last is the one shown, its columns as wide as its own cells; the other list's
  // records do not count.
  const char* body = R"({"success":true,
    "uploads":[{"id":"a-long-identifier","description":"a long description","uploaded":1}],
    "forms":[{"id":"a-very-long-form-identifier","uploaded":1}],
    "uploads":[{"id":"b","description":"d","uploaded":2}]})";
  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, body));
  EXPECT_EQ(out.str(),
            "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED" + blanks(12) + "\tFILE \n" + "b" +
                blanks(8) + "\td" + blanks(10) + "\t" + blanks(6) + "\t" + blanks(7) +
                "\t1970-01-01 02:00:02\t" + blanks(4) + "\t\n\n");
}

TEST_F(TableTest, CreatedColumnKeepsTheTimestampsOwnZone) {
  // Local zone is UTC+2 (CEST). Unix seconds are shown locally, Z in UTC, a foreign offset in that
  // offset; no conversion happens.
  const struct {
    const char* Uploaded;
    const char* Shown;
  } cases[] = {
      {"1696160843", "2023-10-01 13:47:23"},
      {"\"2023-10-01T11:47:23Z\"", "2023-10-01 11:47:23"},
      {"\"2023-10-01T13:47:23+02:00\"", "2023-10-01 13:47:23"},
      {"\"2023-10-01T17:17:23.75+05:30\"", "2023-10-01 17:17:23"},
  };
  for (const auto& c : cases) {
    std::string body =
        std::string(R"({"success":true,"uploads":[{"id":"x","uploaded":)") + c.Uploaded + "}]}";
    std::ostringstream out;
    ASSERT_FALSE(UploadsTable(out, body)) << c.Uploaded;
    EXPECT_NE(out.str().find(std::string("\t") + c.Shown + "\t"), std::string::npos)
        << c.Uploaded << "\n"
        << out.str();
  }
}

TEST_F(TableTest, ListingCellsAreMeasuredAsTheyAreRead) {
  // Raw wide characters, an escaped accent and a DEL (shown as its four-column escape): each cell
  // padded by the width it is shown with.
  const char* body =
      "{\"success\":true,\"uploads\":[{\"id\":\"\u65e5\u672c\u8a9e\",\"uploaded\":1},"
      "{\"id\":\"ab\\u00e9cdefghijk\",\"uploaded\":2},{\"id\":\"abcdefghijklm\x7f\",\"uploaded\":3}"
      ","
      "{\"id\":\"plain\",\"uploaded\":4}]}";
  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, body));
  for (const std::string& cell :
       {"\u65e5\u672c\u8a9e" + blanks(11), "ab\u00e9cdefghijk" + blanks(5),
        std::string("abcdefghijklm\\x7f"), "plain" + blanks(12)}) {
    EXPECT_NE(out.str().find("\n" + cell + "\t"), std::string::npos) << cell << "\n" << out.str();
  }
}

TEST_F(TableTest, DecodingFailuresPrintNothing) {
  const struct {
    const char* Body;
    const char* Error;  // nullptr: only the prefix is fixed
  } cases[] = {
      {"not json", nullptr},
      {R"({"success":true,"uploads":[{"uploaded":true}]})", nullptr},
      {R"({"success":true,"uploads":[{"id":7}]})", nullptr},
      {R"({"success":false,"message":"No such upload!"})", "No such upload!"},
      {R"({"success":false})", ""},
  };
  for (const auto& c : cases) {
    for (auto view : {UploadsTable, FormsTable}) {
      std::ostringstream out;
      Error err = view(out, c.Body);
      ASSERT_TRUE(err) << c.Body;
      if (c.Error) {
        EXPECT_EQ(err.message(), c.Error) << c.Body;
      } else {
        EXPECT_EQ(err.message().rfind("Could not unmarshall JSON response: ", 0), 0u)
            << err.message();
        EXPECT_GT(err.message().size(), std::string("Could not unmarshall JSON response: ").size());
      }
      EXPECT_EQ(out.str(), "") << c.Body;
    }
  }
}

TEST_F(TableTest, CellsOfSeveralLinesAndWideCharacters) {
  const std::string d = blanks(11);  // as wide as the header DESCRIPTION
  const struct {
    const char* Name;
    std::vector<std::string> Written;  // as the body writes them
    std::vector<std::string> Cells;    // the column's lines below the header, padded
  } cases[] = {
      {"a cell ending in a newline takes a blank second line",
       {R"(x\n)", "yy"},
       {"x" + blanks(10), d, "yy" + blanks(9)}},
      {"a cell with an empty line in the middle",
       {R"(a\n\nb)"},
       {"a" + blanks(10), d, "b" + blanks(10)}},
      {"wide characters take two columns",
       {"日本日本日本x", "a"},
       {"日本日本日本x", "a" + blanks(12)}},
      {"a combining accent takes none", {"e\u0301e"}, {"e\u0301e" + blanks(9)}},
      {"a long cell widens its column", {std::string(200, 'x')}, {std::string(200, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> got = descriptions(describedListing(c.Written));
    ASSERT_EQ(got.size(), c.Cells.size() + 2);  // the header and the closing empty line
    EXPECT_TRUE(got.front().starts_with("DESCRIPTION")) << got.front();
    EXPECT_EQ(text::DisplayWidth(got.front(), false), text::DisplayWidth(got[1], false));
    for (std::size_t k = 0; k < c.Cells.size(); ++k) EXPECT_EQ(got[k + 1], c.Cells[k]) << k;
    EXPECT_EQ(got.back(), "");
  }
}

TEST_F(TableTest, AmbiguousCharactersAreWideOnlyInAnEastAsianLocale) {
  const std::vector<std::string> written = {"\u03B1\u03B2\u03B1\u03B2\u03B1\u03B2", "ab"};
  EXPECT_EQ(descriptions(describedListing(written))[2], "ab" + blanks(9));
  env_.Set("LC_ALL", "ja_JP.UTF-8");
  EXPECT_EQ(descriptions(describedListing(written))[2], "ab" + blanks(10));
}

// A buffer that refuses every byte.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(TableTest, LargeTablesAreWrittenWholeAndInOrder) {
  // Far more than one block of output, with rows far from their sorted place.
  constexpr int kRows = 6000;
  // A listing whose records come newest first: written oldest first, every row once.
  std::string body = R"({"success":true,"uploads":[)";
  for (int i = 0; i < kRows; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":"u)" + std::to_string(i) + R"(","description":"d\u00e9","uploaded":)" +
            std::to_string(kRows - i) + "}";
  }
  body += "]}";
  std::ostringstream out;
  ASSERT_FALSE(UploadsTable(out, body));
  std::istringstream lines(out.str());
  std::string line;
  std::getline(lines, line);  // the header
  for (int i = kRows - 1; i >= 0; --i) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string id = "u" + std::to_string(i);
    ASSERT_EQ(line.substr(0, line.find(' ')), id) << line;
    ASSERT_NE(line.find("\tdé         \t"), std::string::npos) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(TableTest, WriteErrorsAreIgnored) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit | std::ios::failbit);
  const char* body =
      R"({"success":true,"message":"m","uploads":[{"id":"a"}],"forms":[{"id":"f"}]})";
  EXPECT_NO_THROW({
    EXPECT_FALSE(UploadsTable(out, body));
    EXPECT_FALSE(FormsTable(out, body));
    EXPECT_FALSE(RespondExtendedBody(out, body));
  });
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace vantor::views
