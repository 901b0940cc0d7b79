// Reader: the configuration of one run — a file found by name in ordered directories (or named
// outright), decoded into a table with lower-case keys, and the environment variables looked up
// beside it.
//
// A Reader is a plain value that a caller creates for one use; nothing is shared between
// instances. Typical use:
//
//   Reader reader;
//   reader.SetConfigName("vantor");
//   reader.AddConfigPath(".");
//   reader.AddConfigPath("$HOME/.config/vantor");
//   if (Error err = reader.ReadInConfig()) return err;
//   reader.SetEnvPrefix("VANTOR");
//   reader.SetEnvKeyReplacer("-", "_");
//   reader.AutomaticEnv();
//   std::optional<std::string> endpoint = reader.Get("endpoint");
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/decode.h"
#include "base/error.h"

namespace vantor::config {

// Files larger than this are refused without being decoded; a settings file is a few hundred
// bytes, and the decoders build the whole table in memory.
inline constexpr std::size_t kMaxConfigBytes = 4u << 20;

class Reader {
 public:
  // Reads exactly this file instead of searching.
  void SetConfigFile(std::string path);
  // The base name searched for (without extension).
  void SetConfigName(std::string name);
  // Adds a directory to search: a leading $HOME becomes the value of HOME, other $NAME and
  // ${NAME} are expanded from the environment, and the result is made absolute and cleaned. A
  // directory equal to one added before is ignored.
  void AddConfigPath(std::string_view dir);
  const std::vector<std::string>& ConfigPaths() const { return paths_; }

  // Finds, reads and decodes the file. Finding nothing by search is not an error (the table stays
  // empty). Errors: "Unsupported Config Type %q", the read error naming the path, or
  // "While parsing config: <path>: <what is wrong, and where>".
  Error ReadInConfig();
  // The file that was read, or empty.
  const std::string& ConfigFileUsed() const { return used_; }
  // The decoded contents, keys lower-cased at every level.
  const Table& Settings() const { return settings_; }

  void SetEnvPrefix(std::string prefix);
  // Each occurrence of `from` in a key becomes `to` in the variable's name.
  void SetEnvKeyReplacer(std::string from, std::string to);
  // Makes Get consult the environment for every key.
  void AutomaticEnv();

  // The configured value of a top-level key as text: the environment variable (when enabled and
  // set to a non-empty value) first, then the file's key; nullopt when neither has one. Keys
  // inside tables are not consulted. See ValueText for how file values become text.
  std::optional<std::string> Get(std::string_view key) const;
  // The environment variable that Get consults for `key`: prefix, "_", key in upper case with the
  // replacement applied.
  std::string EnvName(std::string_view key) const;

 private:
  std::string file_;
  std::string name_;
  std::vector<std::string> paths_;
  std::string used_;
  Table settings_ = Table::object();
  bool sections_only_ = false;  // an ini file: every top-level entry is a section, never a key
  std::string env_prefix_;
  std::string replace_from_;
  std::string replace_to_;
  bool automatic_env_ = false;
};

// Expands $NAME and ${NAME} from the environment (unset names become empty; a '$' that starts no
// name stays).
std::string ExpandEnv(std::string_view text);

// The shortest path naming the same file by purely lexical processing: repeated slashes, "."
// elements and ".." elements after a name are dropped; "" becomes ".".
std::string CleanPath(std::string_view path);

// The extension of the last element of `path`: the text after its last '.', or empty when there
// is no dot or nothing follows it.
std::string ConfigType(std::string_view path);

}  // namespace vantor::config
