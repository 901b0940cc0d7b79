#include "api/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "api/disposition.h"
#include "http/path.h"
#include "http/request.h"
#include "http/sink.h"
#include "views/progress.h"

namespace vantor::api {
namespace {

// The bar's value for `done` of `total` bytes, or nullopt when the total is not known.
std::optional<std::int64_t> PercentOf(std::int64_t done, std::int64_t total) {
  if (total <= 0) return std::nullopt;
  done = std::min(done, total);
  if (done <= std::numeric_limits<std::int64_t>::max() / 100) return done * 100 / total;
  return done / (total / 100);  // beyond 92 PB: close enough, and no overflow
}

bool Allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string CleanFileName(std::string_view filename) {
  // What Untaint with the expression [^a-zA-Z0-9\-\._] leaves (every byte outside the set goes,
  // so a character beyond ASCII goes whole), without compiling an expression: at the end of a
  // download that alone would add some 300 kB to the peak memory of the run.
  std::string clean;
  clean.reserve(filename.size());
  for (const char c : filename) {
    if (Allowed(c)) clean += c;
  }
  clean.erase(0, clean.find_first_not_of('.'));
  return clean;
}

Error Download(std::ostream& w, const config::Config& config,
               const std::vector<std::string>& args) {
  if (args.empty() || args.front().empty()) return Error("No id provided!");
  const std::string& id = args.front();
  http::Request request = http::Setup(config, "/uploads/" + http::EscapePathSegment(id) + "/file");

  std::optional<views::ProgressBar> bar;
  if (!config.Silent) {
    bar.emplace();
    request.R.SetDownloadProgress([&bar, &w](std::int64_t done, std::int64_t total) {
      // With a declared length the bar shows the share of it received; without one it counts
      // the reports, each standing for at least 200 ms of transfer.
      const auto percent = PercentOf(done, total);
      const Error err = percent ? bar->Set(*percent) : bar->Add(1);
      if (err) w << '\r';
    });
  }
  // Abandoned (removed) on every way out of here but the successful Commit.
  http::TempFileSink sink(".", id);
  request.R.SetBodySink(&sink);

  auto [answer, err] = request.R.Send("GET", request.Url);
  if (err) return err;
  if (answer.StatusCode < 200 || answer.StatusCode > 299) {
    return Error(fmt::format("bad response: {}", answer.Status));
  }
  auto disposition = ParseDisposition(answer.Header("Content-Disposition"));
  if (!disposition) return disposition.error();
  const auto filename = disposition->Params.find("filename");
  if (filename == disposition->Params.end() || filename->second.empty()) {
    return Error("No filename provided!");
  }
  const std::string clean = CleanFileName(filename->second);
  if (auto failed = sink.Commit(clean)) {
    return Error(
        fmt::format("\nUnable to rename file: rename {} {}: {}", id, clean, failed.message()));
  }
  w << fmt::format("{} successfully downloaded to file {}.", id, clean);
  w.flush();
  return {};
}

}  // namespace vantor::api
