/*
 * Collects search directories and naming rules, loads at most one settings file, and then answers
 * key lookups from the environment and that file. The setters only store values; ReadInConfig
 * turns them into a path, picks a decoder by extension, reads the bytes and keeps the decoded
 * table. Get works on whatever table is present, so before a successful load it sees only
 * environment variables. Directories pass through ExpandEnv and CleanPath when they are added, so
 * later changes to the environment or working directory do not move them.
 */
#include "config/reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/environment.h"
#include "text/quote.h"

namespace vantor::config {
namespace {

// ASCII only, whatever the locale. A digit counts in first place too, so "$1" is looked up as a
// variable named "1".
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The system's message for `errno_value` in the lower-case form that path errors use
// ("open /x/y.json: no such file or directory").
std::string SystemMessage(int errno_value) { return text::LowerFirst(std::strerror(errno_value)); }

std::string Absolute(std::string_view path) {
  if (path.starts_with('/')) return CleanPath(path);
  // Any length; when the working directory is gone the path stays relative rather than
  // turning into one under "/".
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return CleanPath(path);
  std::string absolute = CleanPath(std::string(cwd) + "/" + std::string(path));
  // getcwd allocated this buffer itself because it was given a null pointer, so it has to be freed
  // here.
  std::free(cwd);
  return absolute;
}

// stat follows symbolic links, so a link to a file counts. Any stat failure is treated as absence,
// which lets the search move on to the next candidate.
bool IsFileNotDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The whole file, or the error naming the path. Reads at most kMaxConfigBytes + 1 bytes so that a
// huge or endless file is refused quickly.
std::expected<std::string, Error> ReadFile(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer reads as empty instead of hanging the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(Error(fmt::format("open {}: {}", path, SystemMessage(errno))));
  std::string data;
  char buf[65536];
  // The bound is inclusive so that a file of exactly kMaxConfigBytes gets one more read to reach
  // its end, while a larger one leaves the loop with too much data and is refused below.
  while (data.size() <= kMaxConfigBytes) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the cause is saved first.
      int saved = errno;
      ::close(fd);
      return std::unexpected(Error(fmt::format("read {}: {}", path, SystemMessage(saved))));
    }
    if (got == 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (data.size() > kMaxConfigBytes) {
    return std::unexpected(Error(fmt::format(
        "While parsing config: {}: the file is larger than {} bytes", path, kMaxConfigBytes)));
  }
  return data;
}

}  // namespace

// Works in one pass from left to right, and substituted values are not scanned again. For "$DIR/x"
// the name ends at index 4, the value is appended, and i becomes 3 so that the loop's increment
// lands on the slash.
std::string ExpandEnv(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == '{') {
      std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos || close == i + 2) {
        out += text[i];  // no name inside: keep the text as it is
        continue;
      }
      out += base::LookupEnv(std::string(text.substr(i + 2, close - i - 2))).value_or("");
      i = close;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    // No name character follows, as in "$/" or "$$": only this '$' is copied, and the next
    // character is examined on its own.
    if (end == i + 1) {
      out += text[i];
      continue;
    }
    out += base::LookupEnv(std::string(text.substr(i + 1, end - i - 1))).value_or("");
    i = end - 1;
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Running up to and including path.size() handles the last element; i then becomes size + 1,
  // which ends the loop even for an empty path.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the name before it. With none left it is dropped under "/", whose parent is
      // itself, but kept in a relative path: "/a/../../b" gives "/b" and "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string ConfigType(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Only the last element is searched, so a dot in a directory name is no extension:
  // "conf.d/vantor" gives "", while ".json" gives "json".
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == base.size()) return "";
  return std::string(base.substr(dot + 1));
}

void Reader::SetConfigFile(std::string path) { file_ = std::move(path); }

void Reader::SetConfigName(std::string name) { name_ = std::move(name); }

void Reader::AddConfigPath(std::string_view dir) {
  std::string expanded;
  if (dir.starts_with("$HOME")) {
    expanded = std::string(base::LookupEnv("HOME").value_or("")) + std::string(dir.substr(5));
  } else {
    expanded = std::string(dir);
  }
  std::string absolute = Absolute(ExpandEnv(expanded));
  // Both sides are already absolute and cleaned, so "/etc/x/" and "/etc/./x" count as the same
  // directory. The first position is kept, and with it the search priority.
  for (const auto& known : paths_) {
    if (known == absolute) return;
  }
  paths_.push_back(std::move(absolute));
}

// A path from SetConfigFile skips the search, so a missing file is then an open error. The members
// change only after decoding succeeds; a failed call leaves the earlier table and used path in
// place.
Error Reader::ReadInConfig() {
  std::string path = file_;
  if (path.empty()) {
    for (const auto& dir : paths_) {
      // Directories form the outer loop, so any extension in an earlier directory beats every
      // extension in a later one.
      for (std::string_view extension : kExtensions) {
        std::string candidate =
            fmt::format("{}{}{}.{}", dir, dir.ends_with('/') ? "" : "/", name_, extension);
        if (IsFileNotDirectory(candidate)) {
          path = std::move(candidate);
          break;
        }
      }
      if (!path.empty()) break;
    }
    if (path.empty()) return Error();  // nothing to read: environment and defaults apply
  }

  std::string type = ConfigType(path);
  // Checked before the file is opened, so an unsupported extension is reported even if the file
  // cannot be read.
  if (DecoderFor(type) == nullptr) {
    return Error(fmt::format("Unsupported Config Type {}", text::Quote(type)));
  }
  auto data = ReadFile(path);
  if (!data) return data.error();
  auto table = Decode(type, *data);
  // The decoder's message says where in the file; the path says which file.
  if (!table) {
    return Error(fmt::format("While parsing config: {}: {}", path, table.error().message()));
  }
  used_ = std::move(path);
  settings_ = std::move(*table);
  sections_only_ = type == "ini";
  return Error();
}

void Reader::SetEnvPrefix(std::string prefix) { env_prefix_ = std::move(prefix); }

void Reader::SetEnvKeyReplacer(std::string from, std::string to) {
  replace_from_ = std::move(from);
  replace_to_ = std::move(to);
}

void Reader::AutomaticEnv() { automatic_env_ = true; }

// With prefix "VANTOR" and "-" replaced by "_", the key "api-url" becomes "VANTOR_API_URL".
// Replacement runs before upper-casing, so `from` must match the key's own case; the prefix is
// used exactly as given.
std::string Reader::EnvName(std::string_view key) const {
  std::string name(key);
  // An empty pattern would match at every position without advancing i, and the loop would never
  // end.
  if (!replace_from_.empty()) {
    std::string replaced;
    std::size_t i = 0;
    while (i < name.size()) {
      if (name.compare(i, replace_from_.size(), replace_from_) == 0) {
        replaced += replace_to_;
        i += replace_from_.size();
      } else {
        replaced += name[i++];
      }
    }
    name = std::move(replaced);
  }
  name = text::AsciiUpper(name);
  return env_prefix_.empty() ? name : env_prefix_ + "_" + name;
}

std::optional<std::string> Reader::Get(std::string_view key) const {
  if (automatic_env_) {
    const auto value = base::LookupEnv(EnvName(key));  // upper-cases the key itself
    // An empty variable counts as unset and falls through to the file's value.
    if (value && !value->empty()) return std::string(*value);
  }
  if (sections_only_) return std::nullopt;  // keys live in sections, which are not consulted
  // Table keys are stored in lower case, so the lookup key has to be folded the same way.
  auto found = settings_.find(text::AsciiLower(key));
  if (found == settings_.end()) return std::nullopt;
  return ValueText(*found);
}

}  // namespace vantor::config
