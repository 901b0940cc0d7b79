// End-to-end cases as data: one YAML file per case under tests/e2e/cases/<command>/, run against a
// loopback server by one runner. A case file says what the server answers, the command line, and
// what must come out: the requests the server saw, standard output and error, the exit status and
// the files left in the working directory. HACKING.md describes the format.
//
// Running a case gives the list of failed checks, each naming the case file and the check, so a
// failure can be read without the case at hand. A case file that cannot be read, or that holds a
// key the runner does not know, fails too: a misspelt expectation must not pass unchecked.
#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace vantor::e2e {

// The texts that replace {server}, {port}, {version}, {dead} and {dead_port} in a case.
struct Placeholders {
  std::string Server;  // "http://127.0.0.1:PORT", the scripted server
  std::string Port;
  std::string Version;
  std::string Dead;  // "http://127.0.0.1:PORT" of a port that refuses every connection
  std::string DeadPort;
  std::string Apply(std::string text) const;
};

// The case files under `root`, as paths relative to it, in sorted order.
std::vector<std::filesystem::path> FindCaseFiles(const std::filesystem::path& root);

// A test name made of the relative path: "list/filters.yaml" -> "list_filters".
std::string CaseName(const std::filesystem::path& relative);

// Runs the case in `file`; `label` names it in the failures (the relative path, usually).
std::vector<std::string> RunCaseFile(const std::filesystem::path& file, const std::string& label);

// The checks of one expected request (a `requests` entry) against what the server received;
// each failure starts with `where`.
std::vector<std::string> CheckRequest(const YAML::Node& expected,
                                      const testing::RecordedRequest& actual,
                                      const Placeholders& placeholders, const std::string& where);

}  // namespace vantor::e2e
