// Runs every case file under tests/e2e/cases/ as a test of its own, named after its path.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "e2e/case_file.h"

namespace vantor::e2e {
namespace {

// Turns each case file found on disk into one parameterized test, so a new case needs no change
// here. The runner returns its failures as text, and each is reported on its own under the file's
// label.
const std::filesystem::path kCases = VANTOR_SOURCE_DIR "/tests/e2e/cases";

class Case : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(Case, Passes) {
  const std::filesystem::path file = kCases / GetParam();
  const std::string label = "tests/e2e/cases/" + GetParam().generic_string();
  const auto failures = RunCaseFile(file, label);
  if (failures.empty()) return;
  std::string about;
  // The description is a courtesy: a file that does not parse has already failed above, so the
  // error is dropped here.
  try {
    about = YAML::LoadFile(file.string())["about"].as<std::string>("");
  } catch (const YAML::Exception&) {
  }
  SCOPED_TRACE(label + ": " + about);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Files, Case, ::testing::ValuesIn(FindCaseFiles(kCases)),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace vantor::e2e
