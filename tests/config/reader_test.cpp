// The configuration reader: where it looks, which file it takes, how it reports a file it cannot
// use, and how environment and file values are looked up.
#include "config/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/scratch.h"

namespace vantor::config {
namespace {

using testcfg::Scratch;

// Checks the path, type and variable helpers on their own, then a Reader set up in steps: search
// folders or one fixed file, then ReadInConfig, then Get. Tests that touch files or variables hold
// a Scratch, which has to exist before the Reader is configured because "." and $HOME depend on
// the folders it sets up. A default-constructed Error stands for success, and a search that finds
// no file also counts as success, so ConfigFileUsed is what tells the two apart.
TEST(CleanPath, Lexical) {
  // The work is on the text alone, as none of these folders is created. A ".." removes the element
  // before it, is dropped at the root, and stays where a relative path has nothing left to remove:
  // "a/../.." gives "..".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"/a//b/./c/..", "/a/b"},
      {"/..", "/"},
      {"a/../..", ".."},
      {"/x/", "/x"},
      {"./a/b/", "a/b"},
      {"/a/b/../../..", "/"},
      {"../a/..", ".."},
      {"/h/.config/vantor", "/h/.config/vantor"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(ConfigType, TextAfterTheLastDotOfTheLastElement) {
  // Letter case is kept, and a dot in a folder name does not count. ".json" yields "json", unlike
  // std::filesystem's extension(), which treats such a name as having none.
  const std::pair<const char*, const char*> cases[] = {
      {"settings", ""}, {"x.HCL", "HCL"},  {"dir.d/settings", ""}, {"a.b.json", "json"},
      {"file.", ""},    {".json", "json"}, {"/etc/v.yml", "yml"},  {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ConfigType(in), want) << in;
}

TEST(ExpandEnv, NamesAndBracedNames) {
  Scratch scratch;
  scratch.SetEnv("VTEST_A", "1");
  // Removed explicitly because Scratch clears only names that start with VANTOR_.
  scratch.SetEnv("VTEST_UNSET", std::nullopt);
  // The slash ends the bare name; the braces are needed before "x", since $VTEST_Ax would name
  // another variable.
  EXPECT_EQ(ExpandEnv("$VTEST_A/${VTEST_A}x"), "1/1x");
  EXPECT_EQ(ExpandEnv("a$VTEST_UNSET-b"), "a-b");
  // A dollar sign that no name follows is ordinary text, and so is the empty "${}".
  EXPECT_EQ(ExpandEnv("keep $ and $- and ${} and end$"), "keep $ and $- and ${} and end$");
}

TEST(ReaderPaths, HomeIsExpandedMadeAbsoluteAndSearchedOnce) {
  Scratch scratch;
  // Read after the Scratch has moved the process, so this is the work folder as the system spells
  // it.
  std::string cwd = std::filesystem::current_path().string();
  {
    Reader reader;
    reader.AddConfigPath(".");
    reader.AddConfigPath("$HOME/.config/vantor");
    EXPECT_EQ(reader.ConfigPaths(),
              (std::vector<std::string>{cwd, scratch.Home.string() + "/.config/vantor"}));
  }
  {
    // Without HOME the variable expands to nothing, which leaves "/.config/vantor", already an
    // absolute path.
    scratch.SetEnv("HOME", std::nullopt);
    Reader reader;
    reader.AddConfigPath("$HOME/.config/vantor");
    EXPECT_EQ(reader.ConfigPaths(), std::vector<std::string>{"/.config/vantor"});
  }
  {
    // The working directory is the home's configuration folder: it is searched once.
    scratch.SetEnv("HOME", scratch.Home.string() + "/");
    std::filesystem::create_directories(scratch.HomeConfig());
    std::filesystem::current_path(scratch.HomeConfig());
    Reader reader;
    reader.AddConfigPath(".");
    reader.AddConfigPath("$HOME/.config/vantor");
    // The trailing slash in HOME gives "home//.config/vantor" after expansion; only once it is
    // shortened does it equal the working directory and count as a duplicate.
    EXPECT_EQ(reader.ConfigPaths(), std::vector<std::string>{scratch.HomeConfig().string()});
  }
  {
    // A working directory that was removed is not taken for "/".
    std::filesystem::create_directories(scratch.Root / "gone");
    std::filesystem::current_path(scratch.Root / "gone");
    // From here on the system cannot name the working directory, so "." has no absolute form and
    // stays as it is.
    std::filesystem::remove(scratch.Root / "gone");
    Reader reader;
    reader.AddConfigPath(".");
    EXPECT_EQ(reader.ConfigPaths(), std::vector<std::string>{"."});
  }
  {
    scratch.SetEnv("VTEST_SUB", "sub");
    Reader reader;
    // Expands to "/base/sub/../x/sub", where ".." removes the first "sub". The path is absolute,
    // so it does not matter that the working directory is gone.
    reader.AddConfigPath("/base/${VTEST_SUB}/../x/$VTEST_SUB");
    EXPECT_EQ(reader.ConfigPaths(), std::vector<std::string>{"/base/x/sub"});
  }
}

// A reader that searches the scratch's work and home folders, as the program does.
Reader Searching() {
  // Call this only after the Scratch is built. The order of the two AddConfigPath calls is the
  // search order.
  Reader reader;
  reader.SetConfigName("vantor");
  reader.AddConfigPath(".");
  reader.AddConfigPath("$HOME/.config/vantor");
  return reader;
}

TEST(ReaderSearch, TakesTheFirstExtensionInTheFirstFolder) {
  struct SearchCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;  // path under the scratch root
    // Empty means that no file is expected to be used.
    std::string Want;                                        // used file, relative to root
  };
  const std::string home_cfg = "home/.config/vantor/";
  // The folder outweighs the extension: in work_before_home the .hcl file in work/ wins although
  // .json comes first within one folder.
  const SearchCase cases[] = {
      {"json_before_hcl",
       {{"work/vantor.hcl", "a = 1"}, {"work/vantor.json", "{}"}},
       "work/vantor.json"},
      {"work_before_home",
       {{"work/vantor.hcl", "a = 1"}, {home_cfg + "vantor.json", "{}"}},
       "work/vantor.hcl"},
      {"home_when_work_has_none", {{home_cfg + "vantor.ini", ""}}, home_cfg + "vantor.ini"},
      {"order_of_all_twelve",
       {{"work/vantor.ini", ""},
        {"work/vantor.env", ""},
        {"work/vantor.dotenv", ""},
        {"work/vantor.tfvars", ""},
        {"work/vantor.prop", ""},
        {"work/vantor.yml", ""}},
       "work/vantor.yml"},
      {"no_extension_never_taken", {{"work/vantor", "{}"}, {home_cfg + "vantor", "{}"}}, ""},
      {"upper_case_extension_not_found", {{"work/vantor.JSON", "{}"}}, ""},
      {"other_name_not_found", {{"work/settings.json", "{}"}}, ""},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    // A fresh Scratch for each case keeps the files of one case out of the search of the next.
    Scratch scratch;
    for (const auto& [path, content] : c.Files) scratch.Write(path, content);
    Reader reader = Searching();
    EXPECT_EQ(reader.ReadInConfig(), Error()) << c.Name;
    EXPECT_EQ(reader.ConfigFileUsed(), c.Want.empty() ? "" : (scratch.Root / c.Want).string())
        << c.Name;
  }
}

TEST(ReaderSearch, SkipsADirectoryNamedLikeAFile) {
  Scratch scratch;
  std::filesystem::create_directories(scratch.Work / "vantor.json");
  scratch.Write("work/vantor.toml", "endpoint = 'toml'");
  Reader reader = Searching();
  ASSERT_EQ(reader.ReadInConfig(), Error());
  // The value names the file it came from, which shows that the search went on past the directory.
  EXPECT_EQ(reader.Get("endpoint"), "toml");
}

TEST(ReaderFile, ReportsWhyAFileCannotBeUsed) {
  Scratch scratch;
  std::filesystem::create_directories(scratch.Work / "dir.json");
  scratch.Write("work/bad.json", "{");
  // One byte over the limit. The expected message is about the size and not the syntax, although
  // blanks alone are no JSON document either.
  scratch.Write("work/big.json", std::string(kMaxConfigBytes + 1, ' '));
  // Relative paths resolve in work/, where Scratch has moved the process, and the messages repeat
  // the path as it was given.
  const std::pair<std::string, std::string> cases[] = {
      {"settings", "Unsupported Config Type \"\""},
      {"x.HCL", "Unsupported Config Type \"HCL\""},
      {"missing.xml", "Unsupported Config Type \"xml\""},  // the type is checked before reading
      {"dir.json", "read dir.json: is a directory"},
      {"/no/such/dir/x.json", "open /no/such/dir/x.json: no such file or directory"},
      {"bad.json",
       "While parsing config: bad.json: line 1, column 2: syntax error while parsing object "
       "key - unexpected end of input; expected string literal"},
      {"big.json", "While parsing config: big.json: the file is larger than 4194304 bytes"},
  };
  for (const auto& [path, want] : cases) {
    Reader reader;
    reader.SetConfigFile(path);
    EXPECT_EQ(reader.ReadInConfig(), Error(want)) << path;
    // A file that failed is not reported as used.
    EXPECT_EQ(reader.ConfigFileUsed(), "") << path;
  }
}

TEST(ReaderFile, AFifoWithoutWriterReadsAsEmptyInsteadOfHanging) {
  Scratch scratch;
  // A plain blocking open of a FIFO for reading waits until a writer appears, and here none ever
  // does.
  ASSERT_EQ(::mkfifo((scratch.Work / "vantor.yaml").c_str(), 0600), 0);
  Reader reader = Searching();
  EXPECT_EQ(reader.ReadInConfig(), Error());  // an empty YAML document
  EXPECT_EQ(reader.ConfigFileUsed(), (scratch.Work / "vantor.yaml").string());
}

TEST(ReaderFile, ATypeTextIsQuotedOnOneLine) {
  Reader reader;
  // The type is everything after the dot, including the quote and the line break; both come back
  // escaped in the message. No Scratch is needed because the type is refused before any file is
  // read.
  reader.SetConfigFile("x.a\"b\n");
  EXPECT_EQ(reader.ReadInConfig(), Error("Unsupported Config Type \"a\\\"b\\n\""));
}

TEST(ReaderGet, EnvironmentFirstThenTopLevelKeysOfTheFile) {
  Scratch scratch;
  scratch.Write("work/vantor.json", R"({"Endpoint": "file", "retries": 7, "debug": null,
      "no-descriptions": true, "section": {"apikey": "nested"}, "list": [1, 2]})");
  Reader reader = Searching();
  ASSERT_EQ(reader.ReadInConfig(), Error());
  reader.SetEnvPrefix("VANTOR");
  reader.SetEnvKeyReplacer("-", "_");
  reader.AutomaticEnv();

  // The key is put in upper case, "-" becomes "_", and the prefix is joined on with another "_".
  EXPECT_EQ(reader.EnvName("no-descriptions"), "VANTOR_NO_DESCRIPTIONS");
  EXPECT_EQ(reader.Get("endpoint"), "file");
  EXPECT_EQ(reader.Get("ENDPOINT"), "file");
  EXPECT_EQ(reader.Get("retries"), "7");
  EXPECT_EQ(reader.Get("debug"), std::nullopt);   // null counts as absent
  EXPECT_EQ(reader.Get("apikey"), std::nullopt);  // only top-level keys
  EXPECT_EQ(reader.Get("list"), "[1,2]");
  EXPECT_EQ(reader.Get("no-descriptions"), "true");

  // These are set after AutomaticEnv and still take effect, so the environment is consulted at
  // lookup time.
  scratch.SetEnv("VANTOR_ENDPOINT", "env");
  scratch.SetEnv("VANTOR_RETRIES", "");  // empty counts as absent
  scratch.SetEnv("VANTOR_NO_DESCRIPTIONS", "false");
  scratch.SetEnv("VANTOR_APIKEY", "from env");
  EXPECT_EQ(reader.Get("endpoint"), "env");
  EXPECT_EQ(reader.Get("retries"), "7");
  EXPECT_EQ(reader.Get("no-descriptions"), "false");
  EXPECT_EQ(reader.Get("apikey"), "from env");
}

TEST(ReaderGet, EnvironmentOnlyWhenEnabled) {
  Scratch scratch;
  scratch.SetEnv("VANTOR_ENDPOINT", "env");
  Reader reader;
  reader.SetEnvPrefix("VANTOR");
  // A prefix alone does not switch the environment on. No file was read either, and Get then
  // answers nullopt.
  EXPECT_EQ(reader.Get("endpoint"), std::nullopt);
  reader.AutomaticEnv();
  EXPECT_EQ(reader.Get("endpoint"), "env");
}

}  // namespace
}  // namespace vantor::config
