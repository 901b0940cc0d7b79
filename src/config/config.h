// Config: the settings of one run, and the version the program was built with.
//
// Execute owns the one Config of a run. Command-line flags write straight into its fields (and
// registering a flag stores the flag's default there); the configuration layering then fills the
// flags the command line left unset. After that every later step only reads it.
#pragma once

#include <cstdint>
#include <string>

namespace vantor::config {

// The version text fixed at build time; empty when the build sets none.
extern const std::string VERSION;

// "This is vantor version " followed by VERSION, unchanged.
std::string Getversion();

// The default endpoint of --endpoint.
inline constexpr const char* kDefaultEndpoint = "http://localhost:8080/api/v1";

struct Config {
  std::string Endpoint;      // base URL of the API; request paths are appended to it
  bool Debug = false;        // traffic dumps, diagnostic log, retry notices, timing traces
  std::int64_t Retries = 0;  // retries after transport failures (0 or less: none)
  bool Silent = false;       // no progress bar
  std::string Apikey;        // bearer key, sent only when not empty
  std::string Expire;        // "asap" or a duration such as 1d12h
  std::string Apicontext;    // listing filter: API context
  std::string Query;         // listing filter: regular expression
  std::string Description;   // description of an upload or form
  std::string Notify;        // e-mail address notified about form uploads
};

}  // namespace vantor::config
