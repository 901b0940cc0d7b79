#include "api/upload.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <memory>

#include "api/response.h"
#include "base/ascii.h"
#include "records/answer_reader.h"
#include "records/types.h"
#include "text/terminal.h"
#include "views/output.h"
#include "views/progress.h"

namespace vantor::api {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFileField = "upload[]";
constexpr std::chrono::milliseconds kProgressInterval = 10ms;

std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

void Unopenable(http::Request& request, const std::string& path, const Error& error) {
  // The name is shown, not obeyed, by the terminal, as on the error line that follows.
  request.R.Log().Error(text::TerminalSafe(
      fmt::format("failed to open {}: {}", path, error.message()), text::Styles::Show));
  request.R.RecordError(error);
}

void AddEntry(http::Request& request, MultipartForm& form, const std::string& path,
              bool regular_only = false) {
  auto added = form.AddFile(std::string(kFileField), path, regular_only);
  if (added) return;
  const AddFailure& failure = added.error();
  if (failure.Step == AddFailure::Step::kOpen) {
    Unopenable(request, path, failure.Error);
    return;
  }
  if (failure.Step == AddFailure::Step::kStat) {
    request.R.Log().Error(
        text::TerminalSafe(fmt::format("failed to stat file {}: {}", path, failure.Error.message()),
                           text::Styles::Show));
  }
  request.R.RecordError(failure.Error);
}

// The names in a directory in ascending byte order.
std::expected<std::vector<std::string>, Error> ReadNames(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return std::unexpected(Error(fmt::format("open {}: {}", dir, SystemError(errno))));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int failed = errno;
  ::closedir(handle);
  if (failed != 0)
    return std::unexpected(Error(fmt::format("readdirent {}: {}", dir, SystemError(failed))));
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Depth-first, pre-order, without following links; a directory adds nothing itself. Only
// regular files are sent from a tree: a FIFO would block the upload, a device never end it. Such
// a file (or a link to one) is not even opened; it fails the upload as an unopenable file does.
Error Walk(http::Request& request, MultipartForm& form, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return Error(fmt::format("lstat {}: {}", path, SystemError(errno)));
  if (!S_ISDIR(info.st_mode)) {
    struct stat target = info;
    if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &target) != 0) target = info;
    if (!SpecialKind(target.st_mode).empty() && !S_ISLNK(target.st_mode)) {
      Unopenable(request, path, NotSentFromTree(path, target.st_mode));
      return {};
    }
    AddEntry(request, form, path, true);
    return {};
  }
  auto names = ReadNames(path);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (Error err = Walk(request, form, Join(path, name))) return err;
  }
  return {};
}

}  // namespace

Error GatherFiles(http::Request& request, MultipartForm& form,
                  const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    struct stat info {};
    if (::stat(arg.c_str(), &info) != 0)
      return Error(fmt::format("stat {}: {}", arg, SystemError(errno)));
    if (S_ISDIR(info.st_mode)) {
      if (Error err = Walk(request, form, arg)) return err;
    } else {
      AddEntry(request, form, arg);
    }
  }
  return {};
}

std::int64_t UploadPercent(std::int64_t done, std::int64_t total) {
  if (total < 0) return -1;
  if (total == 0 || done >= total) return 100;
  return static_cast<std::int64_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

Error UploadFiles(std::ostream& w, const config::Config& config,
                  const std::vector<std::string>& args, const DisplayFactory& display_factory) {
  http::Request request = http::Setup(config, "/uploads");
  auto form = std::make_shared<MultipartForm>();
  if (Error err = GatherFiles(request, *form, args)) return err;
  ProgressDisplay display;
  if (!config.Silent && display_factory) display = display_factory(form->AllSizesKnown());
  form->AddField("expire", config.Expire);
  form->AddField("description", config.Description);
  if (form->files().empty()) {
    request.R.SetBody(UrlEncodedFields(form->fields()), "application/x-www-form-urlencoded");
  } else {
    MultipartOptions options;
    // With a display the body goes chunked; silent, it carries its length when that is known.
    options.WithLength = !display;
    options.Interval = kProgressInterval;
    if (display) {
      options.Progress = [&display, &w](std::int64_t done, std::int64_t total) {
        if (display(done, total)) {
          w << '\r';
          w.flush();
        }
      };
    }
    request.R.SetBodyStream(MultipartSource(form, std::move(options)), "");
  }
  auto [answer, err] = request.R.Send("POST", request.Url);
  if (err) return err;
  // One pass over the body judges the answer and, for a 2xx one, decodes the records that the
  // detail view shows.
  records::Response response;
  const auto builder = records::ResponseBuilder(response);
  records::ReadResult read;
  if (Error judged = HandleResponse(config, answer, builder.get(), read)) return judged;
  return views::RespondExtended(w, read, response);
}

Error UploadFiles(std::ostream& w, const config::Config& config,
                  const std::vector<std::string>& args) {
  return UploadFiles(w, config, args, [](bool sized) {
    auto bar = std::make_shared<views::ProgressBar>(views::CurrentProgressSeams(), !sized);
    return ProgressDisplay([bar, sized](std::int64_t done, std::int64_t total) {
      // A body of unknown size is shown in bytes to its end, whose report carries the total.
      if (!sized) return bar->SetBytes(done, total >= 0);
      return bar->Set(UploadPercent(done, total));
    });
  });
}

}  // namespace vantor::api
