// Scratch: a throw-away place for configuration tests — a temporary folder with a working
// directory (work/) and a home (home/), the process moved into work/, HOME pointed at home/ and
// every VANTOR_ variable removed. Everything is put back when it goes out of scope, so tests
// cannot leak files, directories or variables into each other.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/fixtures.h"
#include "support/process.h"

extern char** environ;

namespace vantor::testcfg {

class Scratch {
  testsupport::TempDir dir_{"vantor-cfg"};  // first made, last removed

 public:
  Scratch() : Root(dir_.path()) {
    Work = Root / "work";
    Home = Root / "home";
    std::filesystem::create_directories(Work);
    std::filesystem::create_directories(Home);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(Work);
    std::map<std::string, std::string> vantor;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("VANTOR_")) vantor[std::string(entry.substr(0, entry.find('=')))];
    }
    for (const auto& [name, unused] : vantor) SetEnv(name, std::nullopt);
    SetEnv("HOME", Home.string());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Sets (or with nullopt removes) a variable until the scratch ends.
  void SetEnv(const std::string& name, std::optional<std::string> value) {
    env_.Set(name, std::move(value));
  }

  // Writes `content` to `path` (relative paths are under root), creating folders on the way.
  std::filesystem::path Write(const std::filesystem::path& path, std::string_view content) const {
    std::filesystem::path full = path.is_absolute() ? path : Root / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

  // The home's configuration folder, $HOME/.config/vantor.
  std::filesystem::path HomeConfig() const { return Home / ".config" / "vantor"; }

  std::filesystem::path Root;
  std::filesystem::path Work;
  std::filesystem::path Home;

 private:
  std::filesystem::path old_cwd_;
  vantor::testing::ScopedEnv env_;  // puts every variable back when the scratch ends
};

}  // namespace vantor::testcfg
