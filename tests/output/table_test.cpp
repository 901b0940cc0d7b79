/*
 * Checks the text tables printed for upload and form listings, down to the blanks, tabs and line
 * ends. A table is reached by two paths: a JSON answer body goes through UploadsRespondTable or
 * FormsRespondTable, and plain cells go through render to WriteTable; the large-listing test holds
 * the first path against the second. Zone and locale must be set before anything is rendered,
 * because the zone decides the text of times given in Unix seconds and the locale decides the
 * width of some characters. Tests that need other settings change them through the fixture's env_,
 * which undoes them afterwards.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/timestamp.h"
#include "environment.h"
#include "lib/output/output.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/zone_file.h"

namespace vantor::output {
namespace {

using vantor::testing::ScopedEnv;

// The count passed is the column width minus the width of the text before it: DESCRIPTION (11)
// with blanks(37) fills a column of 48.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Every table test runs with a fixed zone and a locale where ambiguous characters are narrow.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TZ", testing::kPlusTwoZone);
    // LC_ALL takes precedence over LC_CTYPE and LANG, so the caller's own locale variables need
    // not be cleared.
    env_.Set("LC_ALL", "C.UTF-8");
  }
  void largeListing();
  // GoogleTest builds a new fixture object for each test, so the environment is restored between
  // tests. Values are put back in reverse order, which is why a test may set TZ several times and
  // still end with the original.
  ScopedEnv env_;
};

// Skips JSON decoding and sorting, so rows appear in the order given. That makes it the reference
// for layout in largeListing.
std::string render(const std::vector<std::string>& headers,
                   const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  WriteTable(out, headers, rows);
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
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success here and in
  // the tests below.
  ASSERT_FALSE(UploadsRespondTable(out, body));

  // Widths come from the widest line of a column: 9 for UPLOAD-ID, 48 for the long description, 19
  // for the time, 10 for report.pdf. The header ends in a space, data lines end in a tab, and an
  // empty line closes the table. The second line of "two\nlines" gets a line of its own, with the
  // other cells filled with blanks to full width.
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
  ASSERT_FALSE(FormsRespondTable(out, body));
  EXPECT_EQ(out.str(),
            "created\n"
            "FORM-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED" +
                blanks(12) + "\tNOTIFY" + blanks(8) + " \n" + "f1" + blanks(5) + "\td" +
                blanks(10) + "\t1d" + blanks(4) + "\tctx" + blanks(4) +
                "\t2023-10-01 11:47:23\tme@example.com\t\n" + "\n");
}

TEST_F(TableTest, EmptyOrMissingListPrintsMessageHeaderAndEmptyLine) {
  // Without rows the headers alone set the widths, so there is no padding beyond the closing
  // space. An empty array, a missing key and null must all give this same text.
  const std::string uploadsHeader = "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tFILE \n\n";
  const std::string formsHeader = "FORM-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tNOTIFY \n\n";
  const struct {
    const char* body;
    std::string uploads;
    std::string forms;
  } cases[] = {
      {R"({"success":true,"message":"ok","uploads":[],"forms":[]})", "ok\n" + uploadsHeader,
       "ok\n" + formsHeader},
      {R"({"success":true})", uploadsHeader, formsHeader},
      {R"({"success":true,"message":"","uploads":null,"forms":null})", uploadsHeader, formsHeader},
  };
  for (const auto& c : cases) {
    std::ostringstream uploads, forms;
    EXPECT_FALSE(UploadsRespondTable(uploads, c.body)) << c.body;
    EXPECT_FALSE(FormsRespondTable(forms, c.body)) << c.body;
    EXPECT_EQ(uploads.str(), c.uploads) << c.body;
    EXPECT_EQ(forms.str(), c.forms) << c.body;
  }
}

// The first cell of every data line, in order.
std::vector<std::string> firstColumn(const std::string& table) {
  std::vector<std::string> ids;
  std::istringstream lines(table);
  std::string line;
  // Exactly one line is dropped, so the table must have no message line and a single-line header.
  std::getline(lines, line);  // header
  // The empty line that closes the table ends the loop.
  while (std::getline(lines, line) && !line.empty()) {
    std::string id = line.substr(0, line.find('\t'));
    // For an all-blank cell find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased and the id becomes empty.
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
  ASSERT_FALSE(UploadsRespondTable(out, uploads));
  // Fractions are cut off, not rounded: c at 19.999 counts as second 19 and comes first. Rounded,
  // it would tie with a and b and land behind them.
  EXPECT_EQ(firstColumn(out.str()), (std::vector<std::string>{"c", "a", "b", "e", "d"}));

  const char* forms = R"({"success":true,"forms":[
    {"id":"new","uploaded":1700000001},
    {"id":"old1","uploaded":1700000000.99},
    null,
    {"id":"old2","uploaded":1700000000}]})";
  std::ostringstream formsOut;
  ASSERT_FALSE(FormsRespondTable(formsOut, forms));
  // old1 at .99 still counts as 1700000000, ties with old2 and stays ahead of it because it came
  // first in the body.
  EXPECT_EQ(firstColumn(formsOut.str()), (std::vector<std::string>{"old1", "old2", "new"}));
}

TEST_F(TableTest, ALargeListingIsTheTableOfItsRowsInOrder) {
  // Enough records to fill many batches of the layout: the same table as the generic writer
  // makes of the same cells, sorted stably by second. Seconds spread far both ways and repeat;
  // cells have several lines or wide characters; times are local, UTC and foreign; the local zone
  // has one offset or two.
  vantor::testsupport::TempDir zones;
  // The zone has the single offset 19800 seconds, +05:30. The temporary stream is closed at the
  // end of this statement, so the file is complete before TZ names it.
  std::ofstream(zones.path() / "Fix", std::ios::binary)
      << vantor::testsupport::zoneFile({}, {{19800, false, "IST"}}, 0);
  // Must come before TZ is set to Fix, since only a change of TZ makes ScopedEnv re-read the zone.
  // The other two zones are written as rules and need no file.
  env_.Set("TZDIR", zones.path().string());
  for (const char* zone : {"Fix", testing::kPlusTwoZone, testing::kBerlinZone}) {
    SCOPED_TRACE(zone);
    env_.Set("TZ", zone);
    // A failed ASSERT inside returns from largeListing only, so the remaining zones still run; the
    // trace tells which one failed.
    largeListing();
  }
}

// Builds the JSON body and the expected rows side by side from the same index, then compares the
// two tables.
void TableTest::largeListing() {
  std::string body = R"({"success":true,"message":"","uploads":[)";
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> rows;
  for (int i = 0; i < 70000; ++i) {
    std::string uploaded;
    switch (i % 4) {
      case 0:
        // The factor runs from -2000 to 2000, so times fall on both sides of 1970; i = 0 gives
        // -2000006000. The product i * 7919 stays below 2^31 for i < 70000, so int is enough
        // there.
        uploaded = std::to_string((i * 7919 % 4001 - 2000) * std::int64_t{1000003});
        break;
      case 1:
        // A quarter of all records share this one second, which puts the stable order of ties to
        // the test.
        uploaded = "1700000000";
        break;
      case 2:
        // The quotes inside the raw string make this a JSON string, while the two cases above give
        // bare numbers. i % 28 + 1 keeps the day valid for November.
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
    // The raw string holds a backslash and an n, which the JSON decoder turns into a real line
    // break. The other texts read the same in both forms; some are empty, such as i = 13.
    const std::string shown = i % 7 == 0 ? "two\nlines" : written;
    body += fmt::format(
        R"({}{{"id":"r{:05}","description":"{}","expire":"{}d","context":"c{}","file":"f{}.txt",)"
        R"("url":"u","uploaded":{}}})",
        i == 0 ? "" : ",", i, written, i % 9, i % 3, i, uploaded);
    // Expected time texts come from Timestamp itself, so this test is about order and layout. The
    // texts are held against literals in CreatedColumnKeepsTheTimestampsOwnZone.
    common::Timestamp created;
    ASSERT_FALSE(created.UnmarshalJSON(uploaded));
    rows.push_back({created.Unix(),
                    {fmt::format("r{:05}", i), shown, fmt::format("{}d", i % 9),
                     fmt::format("c{}", i % 3), created.DateTime(), fmt::format("f{}.txt", i)}});
  }
  body += "]}";
  // Compares the seconds only. Comparing whole pairs would order ties by their cells and lose the
  // order of the body.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<std::string>> cells;
  for (auto& row : rows) cells.push_back(row.second);

  std::ostringstream out;
  ASSERT_FALSE(UploadsRespondTable(out, body));
  // Compared line by line: a whole-text comparison of tables this large would be shown as a diff
  // too large to compute.
  const std::vector<std::string> got = vantor::testsupport::OutputLines(out.str());
  const std::vector<std::string> want = vantor::testsupport::OutputLines(
      render({"UPLOAD-ID", "DESCRIPTION", "EXPIRE", "CONTEXT", "CREATED", "FILE"}, cells));
  // Equal sizes are required first, so that the index below is valid for both lists.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    // Stops at the first difference; one shifted line would otherwise be reported again for the
    // lines after it.
    ASSERT_EQ(got[k], want[k]) << "line " << k;
  }
}

TEST_F(TableTest, OnlyNullRecordsGiveAnEmptyTable) {
  std::ostringstream out;
  ASSERT_FALSE(UploadsRespondTable(out, R"({"success":true,"uploads":[null,null]})"));
  EXPECT_EQ(out.str(), "UPLOAD-ID\tDESCRIPTION\tEXPIRE\tCONTEXT\tCREATED\tFILE \n\n");
}

// All four inputs are the same instant, 11:47:23 UTC, so the differing texts come from the zone
// alone.
TEST_F(TableTest, CreatedColumnKeepsTheTimestampsOwnZone) {
  // Local zone is UTC+2 (CEST). Unix seconds are shown locally, Z in UTC, a foreign offset in that
  // offset; no conversion happens.
  const struct {
    const char* uploaded;
    const char* shown;
  } cases[] = {
      {"1696160843", "2023-10-01 13:47:23"},
      {"\"2023-10-01T11:47:23Z\"", "2023-10-01 11:47:23"},
      {"\"2023-10-01T13:47:23+02:00\"", "2023-10-01 13:47:23"},
      {"\"2023-10-01T17:17:23.75+05:30\"", "2023-10-01 17:17:23"},
  };
  for (const auto& c : cases) {
    std::string body =
        std::string(R"({"success":true,"uploads":[{"id":"x","uploaded":)") + c.uploaded + "}]}";
    std::ostringstream out;
    ASSERT_FALSE(UploadsRespondTable(out, body)) << c.uploaded;
    // The tabs on both sides make the match exact: a fraction or zone suffix after the seconds
    // would fail.
    EXPECT_NE(out.str().find(std::string("\t") + c.shown + "\t"), std::string::npos)
        << c.uploaded << "\n"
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
  ASSERT_FALSE(UploadsRespondTable(out, body));
  // The widest id is 13 letters plus the four columns of \x7f, 17 in all. Three wide characters
  // take 6 and get 11 blanks; the accented id takes 12 and gets 5.
  for (const std::string& cell :
       {"\u65e5\u672c\u8a9e" + blanks(11), "ab\u00e9cdefghijk" + blanks(5),
        std::string("abcdefghijklm\\x7f"), "plain" + blanks(12)}) {
    EXPECT_NE(out.str().find("\n" + cell + "\t"), std::string::npos) << cell << "\n" << out.str();
  }
}

TEST_F(TableTest, DecodingFailuresPrintNothing) {
  const struct {
    const char* body;
    const char* error;  // nullptr: only the prefix is fixed
  } cases[] = {
      {"not json", nullptr},
      {R"({"success":true,"uploads":[{"uploaded":true}]})", nullptr},
      {R"({"success":true,"uploads":[{"id":7}]})", nullptr},
      {R"({"success":false,"message":"No such upload!"})", "No such upload!"},
      {R"({"success":false})", ""},
  };
  for (const auto& c : cases) {
    // Both views must reject a body whose only fault lies in the uploads list, so the forms view
    // decodes that list too.
    for (auto view : {UploadsRespondTable, FormsRespondTable}) {
      std::ostringstream out;
      // With success false the error text is the server's message alone, without the decoding
      // prefix. A missing message still gives an error, with empty text.
      Error err = view(out, c.body);
      ASSERT_TRUE(err) << c.body;
      if (c.error) {
        EXPECT_EQ(err.message(), c.error) << c.body;
      } else {
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // size check below asks for some detail after the prefix.
        EXPECT_EQ(err.message().rfind("Could not unmarshall JSON response: ", 0), 0u)
            << err.message();
        EXPECT_GT(err.message().size(), std::string("Could not unmarshall JSON response: ").size());
      }
      EXPECT_EQ(out.str(), "") << c.body;
    }
  }
}

TEST(GetResponse, GivesTheDecodedAnswer) {
  auto response = GetResponse(
      R"({"success":true,"message":"hi","code":3,"uploads":[{"id":"a"},null],"forms":[{"id":"f"}]})");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->Message, "hi");
  EXPECT_EQ(response->Code, 3);
  ASSERT_EQ(response->Uploads.size(), 2u);
  EXPECT_EQ(response->Uploads[0]->Id, "a");
  // A null element stays in the decoded list as a null pointer, so code that walks the records has
  // to check for it; the tables leave such elements out.
  EXPECT_EQ(response->Uploads[1], nullptr);
  ASSERT_EQ(response->Forms.size(), 1u);
  EXPECT_EQ(response->Forms[0]->Id, "f");
}

TEST_F(TableTest, LayoutOfLinesAndColumns) {
  const struct {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::string expected;
  } cases[] = {
      {"a cell ending in a newline takes a blank second line",
       {"A", "B"},
       {{"x\n", "yy"}},
       "A\tB  \n"
       "x\tyy\t\n"
       " \t  \t\n"
       "\n"},
      {"a multi-line header",
       {"ONE\nTWO", "B"},
       {{"x", "y"}},
       "ONE\tB \n"
       "TWO\t  \n"
       "x  \ty\t\n"
       "\n"},
      {"short rows get empty cells, long rows widen the table",
       {"A"},
       {{"1", "22"}, {}},
       "A\t   \n"
       "1\t22\t\n"
       " \t  \t\n"
       "\n"},
      {"no headers and no rows", {}, {}, "\n"},
      {"a cell with an empty line in the middle",
       {"H"},
       {{"a\n\nb"}},
       "H \n"
       "a\t\n"
       " \t\n"
       "b\t\n"
       "\n"},
  };
  // In these cases a column is as wide as its widest line, headers included, and a row without
  // cells still takes a line. In the short-rows case the cell 22 adds a second column of width 2,
  // so the header shows two blanks and the closing space there.
  for (const auto& c : cases) EXPECT_EQ(render(c.headers, c.rows), c.expected) << c.name;
}

TEST_F(TableTest, ColumnsAreMeasuredInDisplayColumns) {
  const std::string wideCell = "日本";                // 4 columns, 6 bytes
  const std::string coloured = "\x1b[31mred\x1b[0m";  // 3 columns
  // The combining accent takes no column of its own, so three characters fill two columns.
  const std::string accent = "e\u0301e";              // 2 columns
  EXPECT_EQ(render({"A", "B", "C"}, {{wideCell, coloured, accent}, {"a", "b", "c"}}),
            "A   \tB  \tC  \n" + wideCell + "\t" + coloured + "\t" + accent + "\t\n" +
                "a   \tb  \tc \t\n\n");

  const std::string longText(200, 'x');
  // Long text is neither wrapped nor cut; the header is padded to 200 columns instead.
  EXPECT_EQ(render({"D"}, {{longText}}), "D" + blanks(199) + " \n" + longText + "\t\n\n");
}

TEST_F(TableTest, AmbiguousCharactersAreWideOnlyInAnEastAsianLocale) {
  const std::vector<std::vector<std::string>> rows = {{"\u03B1\u03B2"}, {"ab"}};
  EXPECT_EQ(render({"G"}, rows), "G  \n\u03B1\u03B2\t\nab\t\n\n");
  // The locale must be read again at the next render. The two Greek letters now take 4 columns
  // instead of 2, so G gets 3 blanks plus the closing space and ab gets 2.
  env_.Set("LC_ALL", "ja_JP.UTF-8");
  EXPECT_EQ(render({"G"}, rows), "G    \n\u03B1\u03B2\t\nab  \t\n\n");
}

// A buffer that refuses every byte.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Block writes go through here and single characters through overflow, so both have to refuse. A
  // short count makes the stream set badbit.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(TableTest, LargeTablesAreWrittenWholeAndInOrder) {
  // Far more than one block of output, with rows far from their sorted place.
  constexpr int kRows = 6000;
  std::vector<std::vector<std::string>> rows;
  std::string expected = "ID    \tV \n";
  for (int i = 0; i < kRows; ++i) {
    // Pads to five digits, so 42 becomes r00042. kRows must stay at or below 100000, or the
    // unsigned subtraction wraps.
    const std::string id = "r" + std::string(5 - std::to_string(i).size(), '0') + std::to_string(i);
    rows.push_back({id, "x"});
    expected += id + "\tx\t\n";
  }
  expected += "\n";
  EXPECT_EQ(render({"ID", "V"}, rows), expected);

  // A listing whose records come newest first: written oldest first, every row once.
  std::string body = R"({"success":true,"uploads":[)";
  for (int i = 0; i < kRows; ++i) {
    if (i > 0) body += ",";
    // Times run down from 6000 to 1, so the last record, u5999, has to be printed first.
    body += R"({"id":"u)" + std::to_string(i) + R"(","description":"d\u00e9","uploaded":)" +
            std::to_string(kRows - i) + "}";
  }
  body += "]}";
  std::ostringstream out;
  ASSERT_FALSE(UploadsRespondTable(out, body));
  std::istringstream lines(out.str());
  std::string line;
  std::getline(lines, line);  // the header
  for (int i = kRows - 1; i >= 0; --i) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string id = "u" + std::to_string(i);
    // Ids have at most 5 characters in a column 9 wide, so a blank always follows and ends the id.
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
  // With this mask a failed write throws out of the stream, so the calls below must keep that
  // exception from reaching their caller.
  out.exceptions(std::ios::badbit | std::ios::failbit);
  const char* body =
      R"({"success":true,"message":"m","uploads":[{"id":"a"}],"forms":[{"id":"f"}]})";
  EXPECT_NO_THROW({
    EXPECT_FALSE(UploadsRespondTable(out, body));
    EXPECT_FALSE(FormsRespondTable(out, body));
    EXPECT_FALSE(RespondExtended(out, body));
  });
  // Shows that output was really attempted and refused; without it the test would also pass if
  // nothing had been written.
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace vantor::output
