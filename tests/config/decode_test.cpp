// The configuration decoders: what each format turns into, where each says it fails, and that
// hostile input (garbage, deep nesting, alias bombs, bad UTF-8) gives an error and nothing worse.
#include "config/decode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantor::config {
namespace {

// The decoded table as compact JSON, or "error: " and the message.
std::string Decoded(std::string_view extension, std::string_view text) {
  // Success and failure are folded into one string, so a single comparison checks either outcome.
  // A table dumps with an opening brace and an error starts with "error: ", so the two cannot be
  // mistaken for each other.
  auto table = Decode(extension, text);
  if (!table) return "error: " + table.error().message();
  return table->dump();
}

// One input and the table it must become. Name also ends up in the test's own name through
// CaseName, so it has to be unique within its suite and use just letters, digits and underscores,
// as GoogleTest requires.
struct Case {
  const char* Name;
  const char* Extension;
  std::string Text;
  std::string Want;  // compact JSON of the table
};

// Shows a case by its name, so test listings stay readable and stable from run to run.
void PrintTo(const Case& c, std::ostream* out) { *out << c.Name; }

// The fixture carries no state. Each format below instantiates the same Decodes body with its own
// list of cases, so a new case needs only a new entry in a list.
class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, Decodes) {
  const Case& c = GetParam();
  auto table = Decode(c.Extension, c.Text);
  // This must be an ASSERT: going on after a failed decode would dereference a result that holds
  // no table.
  ASSERT_TRUE(table) << table.error().message();
  // Want is parsed before the comparison, so its spacing and the spelling of its numbers do not
  // matter: 1000.0 there matches 1e3 in the input.
  EXPECT_EQ(*table, Table::parse(c.Want));
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.Name; }

// Keys are lowered at every depth and values are left alone. For keys that differ just in case,
// spelling decides and not position: "endpoint" wins although it comes first, and "EndPoint" beats
// "ENDPOINT" although it comes last. A key repeated in the same spelling takes its last value. A
// leading byte order mark is skipped.
INSTANTIATE_TEST_SUITE_P(
    Json, DecodeTable,
    ::testing::Values(
        Case{"json_types", "json",
             R"({"Endpoint": "http://x/api", "retries": 3, "rate": 2.5, "debug": true,
                 "none": null, "list": [1, "a"], "Nested": {"InNer": {"DEEP": 1}}})",
             R"({"endpoint":"http://x/api","retries":3,"rate":2.5,"debug":true,"none":null,)"
             R"("list":[1,"a"],"nested":{"inner":{"deep":1}}})"},
        Case{"json_twice_last_wins", "json", R"({"a": 1, "a": 2})", R"({"a":2})"},
        Case{"json_case_collision_lower_case_wins", "json",
             R"({"endpoint": "y", "Endpoint": "x", "ENDPOINT": "z"})", R"({"endpoint":"y"})"},
        Case{"json_case_collision_nearest_lower_case_wins", "json",
             R"({"ENDPOINT": "z", "EndPoint": "x"})", R"({"endpoint":"x"})"},
        Case{"json_unicode_key_lowered", "json", R"({"ÄRGER": "ß"})", R"({"ärger":"ß"})"},
        Case{"json_bom", "json", "\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})"}),
    CaseName);

// A dotted key nests like a header does: sub.Key under [Server] lands at server.sub.key. A
// date-time has no JSON type and becomes text. A file with nothing but comments is an empty table,
// not an error.
INSTANTIATE_TEST_SUITE_P(
    Toml, DecodeTable,
    ::testing::Values(
        Case{"toml_types", "toml",
             "Endpoint = \"http://x\"\nretries = 7\nrate = 3.0\nwhen = 1979-05-27T07:32:00Z\n"
             "list = [1, 2]\n[Server]\nPort = 80\nsub.Key = 'lit'\n",
             R"({"endpoint":"http://x","server":{"port":80,"sub":{"key":"lit"}},"list":[1,2],)"
             R"("rate":3.0,"retries":7,"when":"1979-05-27T07:32:00Z"})"},
        Case{"toml_empty", "toml", "# nothing\n", "{}"}),
    CaseName);

// By the core schema 0x1F is 31 and 0o17 is 1*8+7 = 15. An integer too large for 64 bits stays
// text here, whereas HCL below turns it into a float. An alias yields a full copy of what its
// anchor holds, which is why the alias bomb at the end of the file needs a cap.
INSTANTIATE_TEST_SUITE_P(
    Yaml, DecodeTable,
    ::testing::Values(
        // The YAML 1.2 core schema: 010 is decimal, yes is text, quoted scalars stay text.
        Case{"yaml_core_schema", "yaml",
             "a: 010\nb: 0x1F\nc: 0o17\nd: yes\ne: '3'\nf: ~\ng: 1e3\ni: True\n"
             "j: 99999999999999999999999\nk: !!str 12\nl: \"x\\ty\"\n",
             R"({"a":10,"b":31,"c":15,"d":"yes","e":"3","f":null,"g":1000.0,"i":true,)"
             R"("j":"99999999999999999999999","k":"12","l":"x\ty"})"},
        Case{"yaml_nested_and_anchor", "yml",
             "Base: &b {Port: 1}\nCopy: *b\nList:\n  - one\n  - Two: 2\n",
             R"({"base":{"port":1},"copy":{"port":1},"list":["one",{"two":2}]})"},
        Case{"yaml_empty_document", "yaml", "", "{}"},
        Case{"yaml_first_document_only", "yaml", "a: 1\n---\na: 2\n", R"({"a":1})"}),
    CaseName);

// Names before the first section go into a section called "default". A semicolon after a space
// starts a comment, and an indented line continues the value above it, joined by a newline, so "a"
// and "b" become "a\nb".
INSTANTIATE_TEST_SUITE_P(
    Ini, DecodeTable,
    ::testing::Values(
        Case{"ini_sections", "ini",
             "endpoint = http://top\n; comment\n[Server]\nHost = x ; inline\nmulti = a\n  b\n",
             R"({"default":{"endpoint":"http://top"},"server":{"host":"x","multi":"a\nb"}})"},
        // Debian's inih cuts lines at 200 bytes unless told to grow its buffer.
        Case{"ini_long_line", "ini", "[s]\nk = " + std::string(1000, 'v') + "\n",
             R"({"s":{"k":")" + std::string(1000, 'v') + R"("}})"}),
    CaseName);

// Block labels become nested keys, quoted or not, and blocks with the same labels merge: the two
// "web" blocks give one table with port and host. $${ stands for a plain ${, and ${y} is kept as
// typed, not evaluated. The <<- heredoc drops the indentation its lines share: with 4 and 6
// spaces, 4 go and "b" keeps 2.
INSTANTIATE_TEST_SUITE_P(
    Hcl, DecodeTable,
    ::testing::Values(
        Case{"hcl_attributes", "hcl",
             "# hash\n// slashes\n/* block\n comment */ Endpoint = \"http://x\" # trailing\n"
             "retries = 5\nrate = -2.5e1\ndebug = true\nnone = null\n"
             "esc = \"a\\\"b\\\\c\\n\\u00e9\\U0001F600 $${x} ${y}\"\n"
             "list = [1, \"two\", [3],\n  false,\n]\n"
             "obj = { a = 1, \"b\" : 2\n  c = 3 }\n",
             R"({"endpoint":"http://x","retries":5,"rate":-25.0,"debug":true,"none":null,)"
             R"("esc":"a\"b\\c\né😀 ${x} ${y}","list":[1,"two",[3],false],)"
             R"("obj":{"a":1,"b":2,"c":3}})"},
        Case{"hcl_blocks", "tfvars",
             "service \"web\" {\n  port = 80\n}\nservice \"web\" { host = \"h\" }\n"
             "service db { port = 5432 }\nempty {}\n",
             R"({"service":{"web":{"port":80,"host":"h"},"db":{"port":5432}},"empty":{}})"},
        Case{"hcl_heredocs", "hcl",
             "plain = <<EOF\nline one\n  line two\nEOF\nflush = <<-EOT\n    a\n      b\n    EOT\n",
             R"({"plain":"line one\n  line two\n","flush":"a\n  b\n"})"},
        Case{"hcl_big_integer_becomes_float", "hcl", "n = 100000000000000000000\n",
             R"({"n":1e+20})"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Properties, DecodeTable,
    ::testing::Values(
        Case{"properties_separators", "properties",
             "# comment\n! also\nEndpoint=http://x\ncolon: b\nblank   c d\n  lead = e\n"
             "empty\nkey\\=with\\:seps = f\n",
             R"({"endpoint":"http://x","colon":"b","blank":"c d","lead":"e","empty":"",)"
             R"("key=with:seps":"f"})"},
        Case{"properties_escapes_and_continuation", "props",
             "u = \\u00e9\\uD83D\\uDE00\\t\\q\nlong = one \\\n      two\\\\\nnext = 3\r\nlast = 4",
             R"({"u":"é😀\tq","long":"one two\\","next":"3","last":"4"})"}),
    CaseName);

// Single quotes keep everything as typed, while double quotes resolve escapes and may span lines.
// An unknown escape such as \w keeps its backslash here, unlike in properties files. A # starts a
// comment only after a blank, so a#b stays whole and "NOTE= # only a note" is empty.
INSTANTIATE_TEST_SUITE_P(Dotenv, DecodeTable,
                         ::testing::Values(Case{
                             "dotenv_forms", "env",
                             "# comment\nexport ENDPOINT=http://x # note\nPLAIN = a b  \n"
                             "SINGLE='lit \\n $X'\nDOUBLE=\"q\\\"\\n\\t\\\\\\$ \\w\" # c\n"
                             "MULTI=\"one\ntwo\"\nHASH=a#b\nEMPTY=\nNOTE= # only a note\n"
                             "CRLF=v\r\n",
                             R"({"endpoint":"http://x","plain":"a b","single":"lit \\n $X",)"
                             R"("double":"q\"\n\t\\$ \\w","multi":"one\ntwo","hash":"a#b",)"
                             R"("empty":"","note":"","crlf":"v"})"}),
                         CaseName);

// Failures name the line (and the column where the library gives one).
TEST(DecodeErrors, NameTheLine) {
  struct ErrorCase {
    const char* Extension;
    std::string Text;
    std::string Want;  // the whole message
  };
  // Unclosed text, comments and heredocs are reported at the line that opens them, but an unclosed
  // HCL block at the end of the input. In the first case column 9 is the blank after "tru", where
  // the literal stops matching. YAML refuses a key repeated in the same spelling, which JSON
  // accepts, yet lets "a" and "A" stand together. Several messages carry the parser libraries' own
  // wording, so a library upgrade can change them.
  const ErrorCase cases[] = {
      {"json", "{\n\"a\": tru }",
       "line 2, column 9: syntax error while parsing value - invalid literal; "
       "last read: '\"a\": tru '"},
      {"json", "[1]", "the top level is not an object"},
      {"toml", "a = 1\nb = \n",
       "line 2, column 5: Error while parsing key-value pair: expected value, saw '\\n'"},
      {"toml", "a = 1\na = 2\n",
       "line 2, column 5: Error while parsing key-value pair: cannot redefine existing integer "
       "'a'"},
      {"yaml", "a: 1\nb: [1\n", "line 3, column 1: end of sequence flow not found"},
      {"yaml", "a: 1\nA: 2\na: 3\n", "line 3: key \"a\" is given twice"},
      {"yaml", "- 1\n", "line 1: the document is not a mapping"},
      {"ini", "[ok]\na = 1\nno value here\n", "line 3: expected [section] or name = value"},
      {"hcl", "a = 1\nb = 2 3\n", "line 2: expected the end of the line, found '3'"},
      {"hcl", "a = 1\na = 2\n", "line 2: attribute \"a\" is given twice"},
      {"hcl", "a = var.x\n",
       "line 1: \"var\" is a variable or function, which a settings file "
       "cannot use"},
      {"hcl", "\n\nb = \"open\n", "line 3: text opened here is not closed by '\"'"},
      {"hcl", "x = <<EOF\nno end\n", "line 1: heredoc opened here is not closed by EOF"},
      {"hcl", "l = [1\n2]\n", "line 2: expected ',' or ']', found '2'"},
      {"hcl", "/* open\n", "line 1: comment opened here is not closed"},
      {"hcl", "s \"x\" {\n a = 1\n", "line 3: a block is not closed by '}'"},
      {"hcl", "e = \"\\q\"\n", "line 1: unknown escape \\q"},
      // A character of several bytes after the backslash is named whole, and visibly.
      {"hcl", "e = \"\\\xEF\xBB\xBF\"\n", "line 1: unknown escape \\ before \"\\ufeff\""},
      {"hcl", "e = \"\\\xC3\xA9\"\n", "line 1: unknown escape \\ before \"\xC3\xA9\""},
      // A library message that quotes the text cut inside a character gets the bytes as \xNN.
      {"json", "{\"a\":\xEF\xBB\xBF}",
       "line 1, column 6: syntax error while parsing value - invalid literal; "
       "last read: '\"a\":\\xef'"},
      {"hcl", "n = 1e999\n", "line 1: number 1e999 is out of range"},
      {"properties", "ok = 1\nbad = \\u12G4\n", "line 2: malformed \\uXXXX escape"},
      {"properties", "a = \\uD800x\n", "line 1: \\u escape of a lone surrogate"},
      {"dotenv", "A=1\nnot a line\n", "line 2: expected '=' after not"},
      {"dotenv", "A=1\n=2\n", "line 2: expected a variable name"},
      {"dotenv", "A=\"x\" y\n", "line 1: unexpected text after the closing \""},
      {"dotenv", "A=1\nB='open\n\n", "line 2: value opened with ' here is not closed"},
  };
  for (const auto& c : cases) {
    // If an input decodes after all, Decoded returns its JSON, so the comparison fails and shows
    // the table that came out.
    EXPECT_EQ(Decoded(c.Extension, c.Text), "error: " + c.Want) << c.Extension << ": " << c.Text;
  }
}

TEST(ValueTextTest, PlainForms) {
  // Want is empty when the value has no text at all, which is different from having empty text.
  struct TextCase {
    Table Value;
    std::optional<std::string> Want;
  };
  // Floats are written out without an exponent, and a whole one without a decimal point. The
  // largest double has 17 significant digits and 292 zeros, 309 digits in all; the smallest puts
  // its 5 in the 324th decimal place. A string comes out without quotes, arrays and objects as
  // compact JSON, and null gives no text.
  const TextCase cases[] = {
      {Table("as is "), "as is "},
      {Table(true), "true"},
      {Table(false), "false"},
      {Table(3), "3"},
      {Table(-3), "-3"},
      {Table(18446744073709551615u), "18446744073709551615"},
      {Table(3.0), "3"},
      {Table(2.5), "2.5"},
      {Table(1e21), "1000000000000000000000"},
      // The shortest digits, not the exact binary value (99999999999999991611392).
      {Table(1e23), "100000000000000000000000"},
      {Table(-12345678901234567890.0), "-12345678901234567000"},
      {Table(123.456), "123.456"},
      {Table(-0.0), "-0"},
      {Table(5e-324), "0." + std::string(323, '0') + "5"},
      {Table(1.7976931348623157e308), "17976931348623157" + std::string(292, '0')},
      {Table(1.5e-7), "0.00000015"},
      {Table(0.1), "0.1"},
      {Decode("yaml", "a: -.inf").value()["a"], "-inf"},
      {Table(nullptr), std::nullopt},
      {Table::parse(R"([1, "a", {"b": null}])"), R"([1,"a",{"b":null}])"},
      {Table::parse(R"({"k": [true]})"), R"({"k":[true]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(c.Value), c.Want) << c.Value.dump();
  }
}

TEST(DecoderFor, ExtensionsAreCaseSensitive) {
  for (std::string_view extension : kExtensions) {
    EXPECT_NE(DecoderFor(extension), nullptr) << extension;
  }
  // Lookup folds no case and answers an unknown extension with a null pointer, so "HCL" finds
  // nothing although "hcl" decodes above. Callers have to check the pointer before using it.
  EXPECT_EQ(DecoderFor("HCL"), nullptr);
  EXPECT_EQ(DecoderFor("Json"), nullptr);
  EXPECT_EQ(DecoderFor(""), nullptr);
  EXPECT_EQ(DecoderFor("xml"), nullptr);
}

// ---- hostile input: every case must end in an error, never a crash or a hang ----

TEST(DecodeBadInput, BinaryGarbageIsRefusedByEveryFormat) {
  // The seed is fixed and the standard defines the generator's output exactly, so each run feeds
  // the same 64 KiB and a failure can be repeated.
  std::mt19937 random(42);
  std::string garbage(64 * 1024, '\0');
  for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
  for (std::string_view extension : kExtensions) {
    std::string got = Decoded(extension, garbage);
    // Only the start is compared, because the line where the garbage first fails is of no
    // interest; what matters is that each format names one.
    EXPECT_TRUE(got.starts_with("error: line ")) << extension << ": " << got;
  }
}

TEST(DecodeBadInput, InvalidUtf8AndNulAreRefusedWithTheirLine) {
  for (std::string_view extension : kExtensions) {
    EXPECT_EQ(Decoded(extension, "a = 1\nk\xff = 2\n"), "error: line 2: invalid UTF-8")
        << extension;
    // 0xC3 announces a two-byte character, but 0x28 is not a continuation byte.
    EXPECT_EQ(Decoded(extension, "a = 1\n\nv = \"\xc3\x28\"\n"), "error: line 3: invalid UTF-8")
        << extension;
    // The length is given because a string built from the bare literal would end at the NUL: five
    // characters and the NUL make 6.
    EXPECT_EQ(Decoded(extension, std::string("a = 1\x00", 6)), "error: line 1: NUL byte")
        << extension;
  }
  // Overlong forms and encoded surrogates are not UTF-8 either.
  EXPECT_EQ(Decoded("json", "{\"a\": \"\xc0\xaf\"}"), "error: line 1: invalid UTF-8");
  // Decoded by the usual bit layout, ED A0 80 would be U+D800, the first high surrogate.
  EXPECT_EQ(Decoded("json", "{\"a\": \"\xed\xa0\x80\"}"), "error: line 1: invalid UTF-8");
  // Escapes that would produce a lone surrogate are refused by the decoders.
  EXPECT_TRUE(Decoded("json", R"({"a": "\ud800"})").starts_with("error: ")) << "json";
  // These escapes are plain ASCII in the file, so the encoding check lets them through and each
  // decoder has to catch them itself. Their wording differs, so just the prefix is compared.
  EXPECT_TRUE(Decoded("hcl", R"(a = "\ud800")").starts_with("error: ")) << "hcl";
  EXPECT_TRUE(Decoded("yaml", R"(a: "\ud800")").starts_with("error: ")) << "yaml";
}

// The count must not be negative: cast to an unsigned size it would ask reserve for far more than
// a string can hold, and reserve would throw.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DecodeBadInput, DeepNestingIsRefusedBeforeItHurts) {
  // Far beyond the limit of 256, and deep enough that a parser recursing once for each level could
  // run out of stack.
  constexpr int kDeep = 100000;
  struct DeepCase {
    const char* Extension;
    std::string Text;
  };
  // Nesting does not need brackets: dotted TOML keys, a row of YAML dashes and labelled HCL blocks
  // each build levels too, so a count of brackets alone would miss them.
  const DeepCase cases[] = {
      {"json", "{\"a\": " + std::string(kDeep, '[') + std::string(kDeep, ']') + "}"},
      {"json", Repeat("{\"a\":", kDeep) + "1" + std::string(kDeep, '}')},
      {"toml", "a = " + std::string(kDeep, '[') + std::string(kDeep, ']') + "\n"},
      {"toml", "[a" + Repeat(".a", kDeep) + "]\nx = 1\n"},
      {"toml", "a" + Repeat(".a", kDeep) + " = 1\n"},
      {"toml", "x = {" + Repeat("a.", kDeep) + "a = 1}\n"},
      {"yaml", "a: " + std::string(kDeep, '[') + std::string(kDeep, ']') + "\n"},
      {"yaml", "a: " + Repeat("{a: ", kDeep) + "1" + std::string(kDeep, '}') + "\n"},
      {"yaml", "a:\n" + Repeat("- ", kDeep) + "x\n"},
      {"hcl", "a = " + std::string(kDeep, '[') + std::string(kDeep, ']') + "\n"},
      {"hcl", "a = " + Repeat("{a = ", kDeep) + "1" + std::string(kDeep, '}') + "\n"},
      {"hcl", Repeat("a {", kDeep) + std::string(kDeep, '}') + "\n"},
      {"tfvars", Repeat("b \"l\" {\n", kDeep) + Repeat("}\n", kDeep)},
  };
  for (const auto& c : cases) {
    std::string got = Decoded(c.Extension, c.Text);
    // The output is cut because a wrongly accepted input would otherwise print hundreds of
    // thousands of characters.
    EXPECT_TRUE(got.starts_with("error: ")) << c.Extension << ": " << got.substr(0, 80);
    // toml++ counts nested arrays itself and says so in its own words.
    EXPECT_TRUE(got.find("nested more than 256 levels deep") != std::string::npos ||
                got.find("exceeded maximum nested value depth of 256") != std::string::npos)
        << c.Extension << ": " << got.substr(0, 200);
  }
}

TEST(DecodeBadInput, NestingUpToTheLimitDecodes) {
  // 255 brackets inside the top-level object make 256 levels.
  std::string text = "{\"a\": " + std::string(255, '[') + std::string(255, ']') + "}";
  // The limit itself is allowed. HCL gets the same 255 brackets because its attributes already sit
  // in a top-level table, which counts as the first level.
  EXPECT_FALSE(Decoded("json", text).starts_with("error"));
  EXPECT_FALSE(
      Decoded("hcl", "a = " + std::string(255, '[') + std::string(255, ']')).starts_with("error"));
}

// Inputs that a careless reader handles in quadratic time; each must finish at once.
TEST(DecodeBadInput, ManyJoinedLinesTakeLinearTime) {
  constexpr int kLines = 300000;
  // Every line ends in an odd run of backslashes, so they all join into one growing run.
  auto properties = Decode("properties", "k = " + Repeat("\\\\\\\n", kLines) + "end\n");
  ASSERT_TRUE(properties) << properties.error().message();
  // Each repeated line holds three backslashes: two make one literal backslash and the third joins
  // the next line. So 300000 lines leave 300000 backslashes, followed by "end".
  EXPECT_EQ((*properties)["k"], Repeat("\\", kLines) + "end");
  auto ini = Decode("ini", "[s]\nk = a\n" + Repeat("  b\n", kLines));
  ASSERT_TRUE(ini) << ini.error().message();
  // The value starts as "a", and each continuation line adds a newline and a "b": 1 + 2 * 300000 =
  // 600001 characters.
  EXPECT_EQ((*ini)["s"]["k"].get_ref<const std::string&>().size(), 1 + 2u * kLines);
}

TEST(DecodeBadInput, YamlAliasBombIsCapped) {
  // Nine levels of nine aliases each would stand for 9^9 (387 million) values.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  char previous = 'a';
  // Each round adds a line whose list names the previous anchor nine times, so the first gives "b:
  // &b [*a, *a, ...]". The text grows by one short line a round while the values it stands for
  // grow ninefold.
  for (char name = 'b'; name <= 'j'; ++name) {
    text += fmt::format("{0}: &{0} [", name);
    for (int i = 0; i < 9; ++i) text += fmt::format("{}*{}", i ? ", " : "", previous);
    text += "]\n";
    // This moves on only after the line is complete, so a list refers to the anchor above it and
    // not to its own.
    previous = name;
  }
  EXPECT_EQ(Decoded("yaml", text), "error: line 1: aliases expand to too many values");
}

}  // namespace
}  // namespace vantor::config
