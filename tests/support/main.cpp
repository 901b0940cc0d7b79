// The entry point of every test program. Before any test runs, the program leaves the developer's
// settings behind: every VANTOR_ variable and every proxy variable is removed, and HOME and the
// working directory become fresh temporary directories (removed at exit). Tests that run vantor
// in-process thus see the same clean room as the children of RunProcess.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "base/ascii.h"

extern char** environ;

namespace {

bool IsDevelopersSetting(std::string_view name) {
  const std::string lower = vantor::text::AsciiLower(name);
  return name.starts_with("VANTOR_") || lower.ends_with("_proxy");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> drop;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (IsDevelopersSetting(name)) drop.emplace_back(name);
  }
  for (const std::string& name : drop) ::unsetenv(name.c_str());
  const vantor::testsupport::TempDir home("vantor-test-home");
  const vantor::testsupport::TempDir work("vantor-test-work");
  ::setenv("HOME", home.path().c_str(), 1);
  std::filesystem::current_path(work.path());
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::filesystem::current_path("/");
  return status;
}
