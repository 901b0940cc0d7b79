// Configuration layering observed through the running program: which file is read, what the
// environment and the file set, and what wins — flag over VANTOR_ variable over file over default.
// Each case runs in its own temporary working directory and HOME.
#include "commands/layering.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/root.h"
#include "config/config.h"
#include "config/decode.h"
#include "config/scratch.h"
#include "support/process.h"

// The case tables leave the trailing members of Case at their defaults; g++ 12 warns about that
// even though every member has one.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantor::commands {
namespace {

using testcfg::Scratch;

// Relative to the scratch root, as the paths handed to Scratch::Write are. The trailing slash lets
// a file name be appended directly.
const std::string kHomeCfg = "home/.config/vantor/";
const std::string kFixtures = std::string(VANTOR_SOURCE_DIR) + "/tests/config/fixtures/";

// Binary mode hands the fixture's bytes on unchanged, line ends included. A fixture that can't be
// opened yields an empty string here, so the failure shows up later, in the expectations of the
// calling test.
std::string FixtureText(const std::string& path) {
  std::ifstream in(kFixtures + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of Config, as text, by name.
std::map<std::string, std::string> Fields(const config::Config& c) {
  // Switches become "true" or "false" and the integer becomes decimal text, so one string map can
  // hold the expectations for all these fields. A Config member has to be listed here before a
  // case can check it.
  return {{"Endpoint", c.Endpoint},
          {"Debug", c.Debug ? "true" : "false"},
          {"Retries", std::to_string(c.Retries)},
          {"Silent", c.Silent ? "true" : "false"},
          {"Apikey", c.Apikey},
          {"Expire", c.Expire},
          {"Apicontext", c.Apicontext},
          {"Query", c.Query},
          {"Description", c.Description},
          {"Notify", c.Notify}};
}

struct Outcome {
  // -1 differs from the statuses 0 and 1 that the tests expect, so an Outcome that was never
  // filled can't pass for a finished run.
  int Status = -1;
  std::string Out;
  std::string Err;
  std::map<std::string, std::string> Fields;
};

// The scratch is not read here. It is a parameter so that a caller must have one in place: Run
// receives no directory or environment as an argument and takes both from the process. Config and
// streams are new on each call, so several runs in one test share only what the scratch holds.
Outcome RunIn(Scratch&, const std::vector<std::string>& args) {
  config::Config config;
  std::ostringstream out;
  std::ostringstream err;
  Outcome o;
  o.Status = Run(args, out, err, config);
  o.Out = out.str();
  o.Err = err.str();
  // Read after Run has returned, whatever its status, because some cases check which values were
  // stored although the run failed.
  o.Fields = Fields(config);
  return o;
}

// "vantor -- x" runs the root handler, which prints nothing and succeeds: the global flags and
// the layering are all there is.
const std::vector<std::string> kRoot = {"--", "x"};

// One row of the tables below. The leading members describe the surroundings and the command line,
// the trailing ones the result; a row that stops after Want expects success and an empty first
// error line.
struct Case {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Files;  // path under the scratch root
  // An empty string sets the variable to nothing, while nullopt removes it. The tables need both,
  // for the empty VANTOR_DEBUG and for the missing HOME.
  std::map<std::string, std::optional<std::string>> Env;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Want;  // Config fields that must hold these values
  int Status = 0;
  std::string ErrFirstLine;  // first line of the error output, when status is 1
};

// Shows a case by its name, so test listings stay readable and stable from run to run.
void PrintTo(const Case& c, std::ostream* out) { *out << c.Name; }

// The three tables instantiated below share the single test body FillsConfig, so a new rule
// usually needs a new row and no new code.
class LayeringTable : public ::testing::TestWithParam<Case> {};

// `text` with "{work}" replaced by the scratch's working directory.
std::string InWork(std::string text, const Scratch& scratch) {
  // The working directory is known only once a scratch exists, so the tables carry a placeholder.
  // Only the first occurrence is replaced; 6 is the length of "{work}". Text without it comes back
  // unchanged.
  const std::size_t at = text.find("{work}");
  if (at != std::string::npos) text.replace(at, 6, scratch.Work.string());
  return text;
}

TEST_P(LayeringTable, FillsConfig) {
  const Case& c = GetParam();
  Scratch scratch;
  // Files and variables have to be in place before RunIn, since the program looks for them during
  // the run.
  for (const auto& [path, content] : c.Files) scratch.Write(path, content);
  for (const auto& [name, value] : c.Env) scratch.SetEnv(name, value);
  Outcome o = RunIn(scratch, c.Args);
  EXPECT_EQ(o.Status, c.Status) << o.Err;
  // Without a newline find returns npos and substr keeps the whole text. For a row that expects
  // success ErrFirstLine is empty, so an unexpected message fails here too. The usage text that
  // follows an error is left out of the comparison.
  EXPECT_EQ(o.Err.substr(0, o.Err.find('\n')), InWork(c.ErrFirstLine, scratch));
  for (const auto& [field, value] : c.Want) {
    // Indexing the map with a name that Fields doesn't produce gives an empty string, so a
    // misspelled field name fails unless the row expects empty text.
    EXPECT_EQ(o.Fields[field], value) << field;
  }
}

// The name becomes part of the test's full name, so it has to be unique within its table and made
// of letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.Name; }

// Finding this value in Endpoint is how the rows show that a file or variable was passed over.
const std::string kDefault = config::kDefaultEndpoint;

// These rows settle which file is read and which source wins. The retries rows remove one source
// at a time: flag 2, variable 5 and file 7 give 2; without the flag 5 wins; without the variable 7
// is left. In the search the working folder comes before the home folder, and JSON before HCL
// within one folder. A --config path is resolved against the working folder, hence
// "../elsewhere/settings.toml" for a file beside it. Values go through the flag's own parser, so
// "0x10" from a variable arrives as 16.
INSTANTIATE_TEST_SUITE_P(
    SearchAndPrecedence, LayeringTable,
    ::testing::Values(
        Case{"defaults_without_file_or_variables",
             {},
             {},
             kRoot,
             {{"Endpoint", kDefault}, {"Retries", "3"}, {"Debug", "false"}, {"Apikey", ""}}},
        Case{"json_wins_over_hcl_in_one_folder",
             {{"work/vantor.json", R"({"endpoint": "json"})"},
              {"work/vantor.hcl", "endpoint = \"hcl\""}},
             {},
             kRoot,
             {{"Endpoint", "json"}}},
        Case{"working_folder_wins_over_home",
             {{"work/vantor.hcl", "endpoint = \"work\""},
              {kHomeCfg + "vantor.json", R"({"endpoint": "home"})"}},
             {},
             kRoot,
             {{"Endpoint", "work"}}},
        Case{"home_folder_when_working_folder_has_none",
             {{kHomeCfg + "vantor.yaml", "endpoint: home\n"}},
             {},
             kRoot,
             {{"Endpoint", "home"}}},
        Case{"no_extension_is_ignored_in_both_folders",
             {{"work/vantor", R"({"endpoint": "x"})"}, {kHomeCfg + "vantor", "endpoint: y"}},
             {},
             kRoot,
             {{"Endpoint", kDefault}}},
        Case{"custom_file_instead_of_the_search",
             {{"work/vantor.json", R"({"endpoint": "searched"})"},
              {"elsewhere/settings.toml", "endpoint = 'custom'"}},
             {},
             {"--config", "../elsewhere/settings.toml", "--", "x"},
             {{"Endpoint", "custom"}}},
        Case{"custom_file_without_extension",
             {{"work/settings", "{}"}},
             {},
             {"--config", "settings", "--", "x"},
             {},
             1,
             "Error: Unsupported Config Type \"\""},
        Case{"custom_file_extension_is_case_sensitive",
             {{"work/x.HCL", "a = 1"}},
             {},
             {"--config", "x.HCL", "--", "x"},
             {},
             1,
             "Error: Unsupported Config Type \"HCL\""},
        Case{"missing_custom_file_names_its_path",
             {},
             {},
             {"-c", "/no/such/vantor.json", "--", "x"},
             {},
             1,
             "Error: open /no/such/vantor.json: no such file or directory"},
        Case{"environment_sets_retries", {}, {{"VANTOR_RETRIES", "5"}}, kRoot, {{"Retries", "5"}}},
        Case{"flag_beats_environment_and_file",
             {{"work/vantor.toml", "retries = 7"}},
             {{"VANTOR_RETRIES", "5"}},
             {"--retries", "2", "--", "x"},
             {{"Retries", "2"}}},
        Case{"environment_beats_file",
             {{"work/vantor.toml", "retries = 7"}},
             {{"VANTOR_RETRIES", "5"}},
             kRoot,
             {{"Retries", "5"}}},
        Case{"file_when_neither_flag_nor_environment",
             {{"work/vantor.toml", "retries = 7"}},
             {},
             kRoot,
             {{"Retries", "7"}}},
        Case{"flag_given_false_beats_environment_true",
             {},
             {{"VANTOR_DEBUG", "true"}},
             {"--debug=false", "--", "x"},
             {{"Debug", "false"}}},
        Case{"empty_variable_counts_as_absent",
             {{"work/vantor.json", R"({"debug": true})"}},
             {{"VANTOR_DEBUG", ""}},
             kRoot,
             {{"Debug", "true"}}},
        Case{"empty_variable_without_file_keeps_default",
             {},
             {{"VANTOR_DEBUG", ""}},
             kRoot,
             {{"Debug", "false"}}},
        Case{"keys_are_case_insensitive_json",
             {{"work/vantor.json", R"({"Endpoint": "E"})"}},
             {},
             kRoot,
             {{"Endpoint", "E"}}},
        Case{"keys_are_case_insensitive_toml",
             {{"work/vantor.toml", "ENDPOINT = 'E'"}},
             {},
             kRoot,
             {{"Endpoint", "E"}}},
        Case{"every_global_flag_from_the_environment",
             {},
             {{"VANTOR_ENDPOINT", "http://env"},
              {"VANTOR_APIKEY", "key"},
              {"VANTOR_RETRIES", "0x10"},
              {"VANTOR_DEBUG", "T"},
              {"VANTOR_SILENT", "1"}},
             kRoot,
             {{"Endpoint", "http://env"},
              {"Apikey", "key"},
              {"Retries", "16"},
              {"Debug", "true"},
              {"Silent", "true"}}},
        Case{"every_global_flag_from_the_file",
             {{"work/vantor.yaml",
               "endpoint: http://file\napikey: k\nretries: '010'\ndebug: true\nsilent: true\n"}},
             {},
             kRoot,
             {{"Endpoint", "http://file"},
              {"Apikey", "k"},
              {"Retries", "8"},  // the text 010 is octal, as on the command line
              {"Debug", "true"},
              {"Silent", "true"}}},
        Case{"config_variable_and_key_do_not_choose_the_file",
             {{"work/vantor.json", R"({"config": "../other.json", "endpoint": "searched"})"},
              {"other.json", R"({"endpoint": "other"})"}},
             {{"VANTOR_CONFIG", "../other.json"}},
             kRoot,
             {{"Endpoint", "searched"}}},
        Case{"ini_sets_nothing_before_or_in_sections",
             {{"work/vantor.ini", "endpoint = x\nretries = 9\n[client]\nendpoint = y\n"}},
             {},
             kRoot,
             {{"Endpoint", kDefault}, {"Retries", "3"}}},
        Case{"ini_section_named_like_a_flag_sets_nothing",
             {{"work/vantor.ini", "[endpoint]\nurl = x\n[retries]\ncount = 9\n"}},
             {},
             kRoot,
             {{"Endpoint", kDefault}, {"Retries", "3"}}},
        Case{"keys_inside_tables_are_not_consulted",
             {{"work/vantor.json", R"({"client": {"endpoint": "nested"}})"}},
             {},
             kRoot,
             {{"Endpoint", kDefault}}},
        Case{"null_counts_as_absent",
             {{"work/vantor.json", R"({"retries": null})"}},
             {},
             kRoot,
             {{"Retries", "3"}}},
        Case{"home_unset_still_searches_the_working_folder",
             {{"work/vantor.json", R"({"endpoint": "work"})"}},
             {{"HOME", std::nullopt}},
             kRoot,
             {{"Endpoint", "work"}}},
        Case{"help_variable_changes_nothing",
             {},
             {{"VANTOR_HELP", "true"}},
             kRoot,
             {{"Endpoint", kDefault}}}),
    CaseName);

// Values from a file are turned into text and then parsed as a flag argument would be: 3.0 becomes
// "3" and is accepted for retries, 2.5 stays "2.5" and is refused. A refusal doesn't end the
// layering, so Endpoint and Silent are still filled in a run that reports a bad debug value. Of
// several refusals the last in name order is reported: debug, retries, silent, hence silent. A
// repeated key depends on the format: JSON keeps the last value, YAML refuses the file.
INSTANTIATE_TEST_SUITE_P(
    ValuesAndRejections, LayeringTable,
    ::testing::Values(
        Case{"numbers_in_their_plain_form",
             {{"work/vantor.json", R"({"retries": 3.0, "endpoint": 1e21, "apikey": 2.5})"}},
             {},
             kRoot,
             {{"Retries", "3"}, {"Endpoint", "1000000000000000000000"}, {"Apikey", "2.5"}}},
        Case{"switch_from_a_file_boolean",
             {{"work/vantor.hcl", "silent = true\ndebug = false"}},
             {},
             kRoot,
             {{"Silent", "true"}, {"Debug", "false"}}},
        Case{"lists_and_tables_become_json_text_for_text_flags",
             {{"work/vantor.toml", "apikey = ['a', 'b']\n[endpoint]\nhost = 'h'\n"}},
             {},
             kRoot,
             {{"Apikey", R"(["a","b"])"}, {"Endpoint", R"({"host":"h"})"}}},
        Case{"list_where_a_switch_is_expected",
             {{"work/vantor.json", R"({"debug": [true]})"}},
             {},
             kRoot,
             {},
             1,
             "Error: invalid argument \"[true]\" for \"-d, --debug\" flag: parsing \"[true]\": "
             "invalid syntax"},
        Case{"table_where_an_integer_is_expected",
             {{"work/vantor.yaml", "retries: {a: 1}\n"}},
             {},
             kRoot,
             {},
             1,
             "Error: invalid argument \"{\\\"a\\\":1}\" for \"-r, --retries\" flag: parsing "
             "\"{\\\"a\\\":1}\": invalid syntax"},
        Case{"fraction_where_an_integer_is_expected",
             {{"work/vantor.json", R"({"retries": 2.5})"}},
             {},
             kRoot,
             {},
             1,
             "Error: invalid argument \"2.5\" for \"-r, --retries\" flag: parsing \"2.5\": "
             "invalid syntax"},
        Case{"yes_is_no_switch_value",
             {},
             {{"VANTOR_DEBUG", "yes"}},
             {"upload", "f"},
             {},
             1,
             "Error: invalid argument \"yes\" for \"-d, --debug\" flag: parsing \"yes\": "
             "invalid syntax"},
        Case{"of_several_rejections_the_last_by_name_is_reported",
             {},
             {{"VANTOR_DEBUG", "yes"}, {"VANTOR_SILENT", "no"}, {"VANTOR_RETRIES", "x"}},
             kRoot,
             {},
             1,
             "Error: invalid argument \"no\" for \"-s, --silent\" flag: parsing \"no\": "
             "invalid syntax"},
        Case{"rejected_values_do_not_stop_the_others",
             {{"work/vantor.json", R"({"debug": "maybe", "endpoint": "E", "silent": true})"}},
             {},
             kRoot,
             {{"Endpoint", "E"}, {"Silent", "true"}},
             1,
             "Error: invalid argument \"maybe\" for \"-d, --debug\" flag: parsing \"maybe\": "
             "invalid syntax"},
        Case{"key_given_twice_in_json_keeps_the_last",
             {{"work/vantor.json", R"({"endpoint": "first", "endpoint": "second"})"}},
             {},
             kRoot,
             {{"Endpoint", "second"}}},
        Case{"keys_differing_in_case_the_lower_case_spelling_wins",
             {{"work/vantor.json", R"({"endpoint": "lower", "Endpoint": "capital"})"}},
             {},
             kRoot,
             {{"Endpoint", "lower"}}},
        Case{"key_given_twice_in_yaml_is_an_error",
             {{"work/vantor.yaml", "endpoint: a\nendpoint: b\n"}},
             {},
             kRoot,
             {},
             1,
             "Error: While parsing config: {work}/vantor.yaml: line 2: key \"endpoint\" is given "
             "twice"}),
    CaseName);

// A key or variable takes effect only if the running command has a flag of that name, so the same
// notify entry is dropped by upload and stored by form modify. The upload row ends with status 1
// because no file was named, yet Expire and Description are already filled, which shows that
// layering comes before the command's own checks.
INSTANTIATE_TEST_SUITE_P(
    CommandFlags, LayeringTable,
    ::testing::Values(
        // upload has --expire and --description but no --notify.
        Case{"notify_is_ignored_by_upload",
             {{"work/vantor.json",
               R"({"notify": "a@b.c", "expire": "1d", "description": "d", "query": "q"})"}},
             {},
             {"upload"},
             {{"Notify", ""}, {"Expire", "1d"}, {"Description", "d"}, {"Query", ""}},
             1,
             "Error: No files specified to upload!"},
        Case{"notify_is_taken_by_form_modify",
             {{"work/vantor.json", R"({"notify": "a@b.c", "expire": "1d"})"}},
             {{"VANTOR_EXPIRE", "asap"}},
             {"form", "modify"},
             {{"Notify", "a@b.c"}, {"Expire", "asap"}}},
        Case{"command_flag_beats_environment",
             {},
             {{"VANTOR_DESCRIPTION", "env"}},
             {"modify", "-D", "flag"},
             {{"Description", "flag"}}}),
    CaseName);

TEST(Layering, VersionFromTheFileMakesTheRootPrintTheVersion) {
  Scratch scratch;
  scratch.Write("work/vantor.toml", "version = true\n");
  // With no arguments the root would fail for want of a command, so status 0 can only come from
  // the version entry in the file.
  Outcome o = RunIn(scratch, {});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, config::Getversion() + "\n");
  EXPECT_EQ(o.Err, "");
}

TEST(Layering, VersionFromTheEnvironmentToo) {
  Scratch scratch;
  // The variable's name is the flag's name in capitals behind VANTOR_, with hyphens turned into
  // underscores: version gives VANTOR_VERSION, no-descriptions gives VANTOR_NO_DESCRIPTIONS.
  scratch.SetEnv("VANTOR_VERSION", "true");
  Outcome o = RunIn(scratch, {});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, config::Getversion() + "\n");
}

// The counterpart of the two tests above: the same empty command line, but with nothing that sets
// version.
TEST(Layering, WithoutVersionTheRootAsksForACommand) {
  Scratch scratch;
  Outcome o = RunIn(scratch, {});
  EXPECT_EQ(o.Status, 1);
  EXPECT_TRUE(o.Err.starts_with("Error: No command specified!\n")) << o.Err;
}

// This flag has no field in Config, so its effect is observed through the generated script. The
// two reference outputs are taken first, while neither a variable nor a file is present.
TEST(Layering, NoDescriptionsOfTheCompletionShellsIsLayeredToo) {
  Scratch scratch;
  std::string with_flag = RunIn(scratch, {"completion", "bash", "--no-descriptions"}).Out;
  std::string plain = RunIn(scratch, {"completion", "bash"}).Out;
  // If both scripts were equal, the comparisons below would pass whatever the layering did, so the
  // test stops here in that case.
  ASSERT_NE(with_flag, plain);
  scratch.SetEnv("VANTOR_NO_DESCRIPTIONS", "true");
  EXPECT_EQ(RunIn(scratch, {"completion", "bash"}).Out, with_flag);
  // The variable has to go before the file is tried. It outranks the file, and leaving it set
  // would give the expected output even if the file were ignored.
  scratch.SetEnv("VANTOR_NO_DESCRIPTIONS", std::nullopt);
  // In a file the key keeps the hyphen of the flag name, unlike the variable, and its capitals
  // don't matter.
  scratch.Write("work/vantor.json", R"({"No-Descriptions": true})");
  EXPECT_EQ(RunIn(scratch, {"completion", "bash"}).Out, with_flag);
  // The flag on the command line still wins.
  EXPECT_EQ(RunIn(scratch, {"completion", "bash", "--no-descriptions=false"}).Out, plain);
}

TEST(Layering, HelpNeedsNoConfigurationButTheHelpCommandDoes) {
  Scratch scratch;
  // Two separate faults are planted, an unreadable file and a refused switch value. Runs with
  // --help meet neither. The help command meets the file first: its error is about parsing, not
  // about VANTOR_DEBUG.
  scratch.Write("work/vantor.json", "{ broken");
  scratch.SetEnv("VANTOR_DEBUG", "yes");
  Outcome help_flag = RunIn(scratch, {"list", "--help"});
  EXPECT_EQ(help_flag.Status, 0);
  EXPECT_TRUE(help_flag.Out.starts_with("List")) << help_flag.Out;
  EXPECT_EQ(RunIn(scratch, {"--help"}).Status, 0);
  Outcome help_command = RunIn(scratch, {"help"});
  EXPECT_EQ(help_command.Status, 1);
  EXPECT_TRUE(help_command.Err.starts_with("Error: While parsing config: ")) << help_command.Err;
}

TEST(Layering, ErrorIsFollowedByTheUsageOfTheRunningCommand) {
  Scratch scratch;
  scratch.SetEnv("VANTOR_DEBUG", "yes");
  // The value is refused for a global flag, yet the usage shown belongs to describe, the command
  // that was running.
  Outcome o = RunIn(scratch, {"describe"});
  EXPECT_EQ(o.Status, 1);
  EXPECT_TRUE(
      o.Err.starts_with("Error: invalid argument \"yes\" for \"-d, --debug\" flag: "
                        "parsing \"yes\": invalid syntax\nUsage:\n  vantor describe"))
      << o.Err;
}

// ---- one fixture per extension ----

class Fixtures : public ::testing::TestWithParam<std::string_view> {};

// Runs once per supported extension. The good fixtures describe the same settings in each format,
// so one pair of expected values serves them all.
TEST_P(Fixtures, EachFormatSetsTheEndpointExceptIni) {
  const std::string extension(GetParam());
  Scratch scratch;
  scratch.Write("work/vantor." + extension, FixtureText("good/vantor." + extension));
  Outcome o = RunIn(scratch, kRoot);
  ASSERT_EQ(o.Status, 0) << o.Err;
  // The INI file must still parse, as the status check above demands, but its entries don't reach
  // the flags, so the defaults stay.
  if (extension == "ini") {
    EXPECT_EQ(o.Fields["Endpoint"], kDefault);
    EXPECT_EQ(o.Fields["Retries"], "3");
  } else {
    EXPECT_EQ(o.Fields["Endpoint"], "http://fixture.example:9090/api");
    EXPECT_EQ(o.Fields["Retries"], "5");
  }
}

TEST_P(Fixtures, EachMalformedFileFailsToParse) {
  const std::string extension(GetParam());
  Scratch scratch;
  scratch.Write("work/vantor." + extension, FixtureText("bad/vantor." + extension));
  Outcome o = RunIn(scratch, kRoot);
  EXPECT_EQ(o.Status, 1);
  // The file is named first, then what is wrong where: line and column, where the decoder gives
  // both (JSON, TOML and YAML), else the line.
  const std::string named =
      "Error: While parsing config: " + (scratch.Work / ("vantor." + extension)).string() + ": ";
  EXPECT_TRUE(o.Err.starts_with(named)) << o.Err;
  const bool with_column =
      extension == "json" || extension == "toml" || extension == "yaml" || extension == "yml";
  const std::string first = o.Err.substr(0, o.Err.find('\n'));
  // substr throws when the start lies beyond the end. A first line shorter than the expected
  // prefix therefore gives empty text, and the pattern below fails with the real message instead
  // of an exception.
  const std::string rest = first.size() > named.size() ? first.substr(named.size()) : "";
  EXPECT_TRUE(std::regex_search(
      rest, std::regex(with_column ? R"(^line \d+, column \d+: \S)" : R"(^line \d+: \S)")))
      << o.Err;
  // Nothing from a file that failed to parse may reach Config, not even entries that stand before
  // the error.
  EXPECT_EQ(o.Fields["Endpoint"], kDefault);
}

// The list comes from the program itself, so an extension added there is tested at once and needs
// a file in both the good and the bad fixture folder.
INSTANTIATE_TEST_SUITE_P(AllExtensions, Fixtures, ::testing::ValuesIn(config::kExtensions),
                         [](const auto& info) { return std::string(info.param); });

// ---- hostile files: an error, never a crash or a hang ----

std::string Repeat(std::string_view piece, std::size_t times) {
  // The string constructor can only repeat a single character; pieces such as ".a" and "- " need
  // this. Reserving first avoids regrowing the buffer for 100000 repeats.
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each input aims at one limit or check of the readers, and the exact first line is compared, so a
// file refused for a different reason fails as well.
TEST(LayeringBadInput, HostileFilesEndInAClearError) {
  struct BadCase {
    const char* Name;
    std::string File;
    std::string Content;
    std::string ErrFirstLine;
  };
  std::string garbage(4096, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) {
    garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const BadCase cases[] = {
      {"binary_garbage", "vantor.yaml", garbage,
       "Error: While parsing config: {work}/vantor.yaml: line 1: NUL byte"},
      {"fifty_megabytes", "vantor.json", std::string(50u << 20, ' '),
       "Error: While parsing config: {work}/vantor.json: the file is larger than 4194304 bytes"},
      {"nested_100000_deep", "vantor.json",
       "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       "Error: While parsing config: {work}/vantor.json: line 1: nested more than 256 levels deep"},
      {"nested_100000_deep_toml_keys", "vantor.toml", "a" + Repeat(".a", 100000) + " = 1\n",
       "Error: While parsing config: {work}/vantor.toml: line 1: nested more than 256 levels deep"},
      {"nested_100000_deep_yaml", "vantor.yml", "a:\n" + Repeat("- ", 100000) + "x\n",
       "Error: While parsing config: {work}/vantor.yml: line 2: nested more than 256 levels deep"},
      {"invalid_utf8_in_a_key", "vantor.hcl", "endpoint = \"x\"\nend\xffpoint = \"y\"\n",
       "Error: While parsing config: {work}/vantor.hcl: line 2: invalid UTF-8"},
      {"invalid_utf8_in_a_value", "vantor.env", "ENDPOINT=http://\xc3\x28\n",
       "Error: While parsing config: {work}/vantor.env: line 1: invalid UTF-8"},
      {"key_given_twice_in_hcl", "vantor.hcl", "endpoint = \"a\"\nendpoint = \"b\"\n",
       "Error: While parsing config: {work}/vantor.hcl: line 2: attribute \"endpoint\" is given "
       "twice"},
  };
  for (const auto& c : cases) {
    // A new scratch for each row keeps the file of an earlier row from being found by the search.
    Scratch scratch;
    scratch.Write("work/" + c.File, c.Content);
    Outcome o = RunIn(scratch, kRoot);
    EXPECT_EQ(o.Status, 1) << c.Name;
    EXPECT_EQ(o.Err.substr(0, o.Err.find('\n')), InWork(c.ErrFirstLine, scratch)) << c.Name;
  }
}

// ---- the real program ----

testsupport::ProcessResult RunBinary(const Scratch& scratch, std::vector<std::string> args,
                                     std::map<std::string, std::optional<std::string>> env = {}) {
  // Starts the built program as a child process, in contrast to RunIn, which calls Run inside the
  // test program. This covers the path from the real environment and working directory into the
  // layering.
  testsupport::ProcessOptions options;
  options.Args = std::move(args);
  options.Environment = std::move(env);
  // emplace leaves an existing entry alone, so a test can pass its own HOME or remove it;
  // otherwise the scratch's home folder is used.
  options.Environment.emplace("HOME", scratch.Home.string());
  options.WorkingDirectory = scratch.Work.string();
  return testsupport::RunProcess(options);
}

TEST(LayeringBinary, EnvironmentAndFilesReachTheProgram) {
  Scratch scratch;
  scratch.Write(kHomeCfg + "vantor.hcl", "version = true\n");
  auto from_home = RunBinary(scratch, {});
  EXPECT_EQ(from_home.Status, 0) << from_home.Err;
  // The literals on both sides are joined by the compiler, so VANTOR_TEST_VERSION must itself be
  // defined as a string literal.
  EXPECT_EQ(from_home.Out, "This is vantor version " VANTOR_TEST_VERSION "\n");

  // The home file stays in place and still sets version, but describe is the command here and the
  // refused variable decides the result.
  auto rejected = RunBinary(scratch, {"describe"}, {{"VANTOR_RETRIES", "ten"}});
  EXPECT_EQ(rejected.Status, 1);
  EXPECT_TRUE(
      rejected.Err.starts_with("Error: invalid argument \"ten\" for \"-r, --retries\" "
                               "flag: parsing \"ten\": invalid syntax\nUsage:\n"))
      << rejected.Err;

  // The file receives a backslash followed by u0074, the escape for the letter t, so the value
  // read is "ten". The variable of the previous run isn't passed again, so the same refusal can
  // now come only from this file, found ahead of the one in the home folder.
  scratch.Write("work/vantor.properties", "retries = \\u0074en\n");
  auto from_work = RunBinary(scratch, {"describe"});
  EXPECT_EQ(from_work.Status, 1);
  EXPECT_TRUE(from_work.Err.starts_with("Error: invalid argument \"ten\"")) << from_work.Err;
}

// A child process is used because exhausting the stack would end the process it happens in. Here
// that would be the child, and the test could still report it.
TEST(LayeringBinary, HugeAndDeepFilesAreRefusedQuickly) {
  Scratch scratch;
  scratch.Write("work/vantor.yaml", "a: " + std::string(100000, '[') + "\n");
  auto deep = RunBinary(scratch, {});
  // Status alone wouldn't tell a refusal from a crash clearly, so the test also requires that no
  // signal ended the program.
  EXPECT_EQ(deep.Signal, 0);
  EXPECT_EQ(deep.Status, 1);
  // Only the first 200 characters are printed on failure, in case the message repeats much of the
  // input.
  EXPECT_TRUE(deep.Err.starts_with("Error: While parsing config: ")) << deep.Err.substr(0, 200);

  // With the YAML file gone, the second run has only the JSON file to find, whatever order the
  // search uses.
  std::filesystem::remove(scratch.Work / "vantor.yaml");
  // Opening brackets make this file both too large and too deep. The expected message is about
  // size, so the size has to be checked before any nesting is followed.
  scratch.Write("work/vantor.json", std::string(50u << 20, '['));
  auto huge = RunBinary(scratch, {});
  EXPECT_EQ(huge.Signal, 0);
  EXPECT_EQ(huge.Err.substr(0, huge.Err.find('\n')),
            "Error: While parsing config: " + (scratch.Work / "vantor.json").string() +
                ": the file is larger than 4194304 bytes");
}

}  // namespace
}  // namespace vantor::commands
