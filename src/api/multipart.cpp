/*
 * Gathers form fields and files, and turns them into an upload body piece by piece as the sender
 * asks for bytes. AddFile opens and examines a path and records what it found; MultipartSource
 * wraps the finished form, and each Open of that source draws a boundary and starts a new Writer,
 * whose Read mixes queued framing text with file contents. Regular files are reopened for each
 * body, while a held file has one descriptor and one ReadFrom flag shared by the Writers of a
 * form, so it can be sent once. The content type carries the boundary stored by Open and must be
 * asked for afterwards.
 */
#include "api/multipart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "http/seams.h"
#include "text/quote.h"
#include "text/sniff.h"

namespace vantor::api {

// Owns the descriptor of a file that stays open. Copying is disabled because two owners would
// close the same number twice; Fd becomes -1 once a Writer has closed it.
struct FileEntry::HeldFile {
  int Fd = -1;
  bool ReadFrom = false;  // an earlier body consumed bytes of it
  explicit HeldFile(int descriptor) : Fd(descriptor) {}
  ~HeldFile() {
    if (Fd >= 0) ::close(Fd);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
};

namespace {

std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

// Trailing slashes go first, so "a/b/" gives "b". A path of slashes alone is cut down to "/" and
// kept, and an empty path stays empty.
std::string LastElement(const std::string& path) {
  std::string_view view = path;
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const std::size_t slash = view.rfind('/');
  if (slash != std::string_view::npos && view.size() > 1) view.remove_prefix(slash + 1);
  return std::string(view);
}

// Reads until `size` bytes or the end (with `once`: what one read gives); an errno value on
// failure.
std::expected<std::size_t, int> ReadFull(int fd, char* buffer, std::size_t size,
                                         bool once = false) {
  std::size_t got = 0;
  // With `once` the loop ends after the first read that gave bytes, so a pipe with a few bytes
  // ready does not block until `size` is reached.
  while (got < size && !(once && got > 0)) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      // A signal interrupted the read before any byte came; that is not a failure, so it is tried
      // again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Wraps the text in double quotes with a backslash before each quote or backslash: a"b becomes
// "a\"b".
std::string FieldQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string FieldHead(const FormField& field) {
  return fmt::format("Content-Disposition: form-data; name={}\r\n\r\n", FieldQuote(field.Name));
}

std::string FileHead(const FileEntry& entry, std::string_view content_type) {
  return fmt::format(
      "Content-Disposition: form-data; name={}; filename={}\r\nContent-Type: {}\r\n\r\n",
      FieldQuote(entry.Field), QuoteFileName(entry.Name), content_type);
}

// FrameLength counts on this width before a boundary exists. A Boundary callback must return as
// many characters, or a declared length will not match the body.
constexpr std::size_t kBoundaryDigits = 60;

// A filesystem whose files report a size unrelated to what reading them yields: procfs gives 0
// for files full of text, sysfs a page.
bool OnPseudoFilesystem(int fd) {
  struct statfs info {};
  // When the filesystem cannot be asked, the file counts as an ordinary one and its reported size
  // is used.
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Whole seconds print as seconds, anything else as milliseconds: 30000 gives "30s", 1500 gives
// "1500ms".
std::string Seconds(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return fmt::format("{}s", span.count() / 1000);
  return fmt::format("{}ms", span.count());
}

// Bytes of the body around the file contents, with a boundary of the fixed length.
std::int64_t FrameLength(const MultipartForm& form) {
  // With 60 digits a delimiter takes 64 bytes. A field "a" with value "b" adds 64 + 44 for its
  // head + 1 + 2 for the line end = 111, and the closing delimiter 66, so that form makes 177
  // bytes. This must change together with what Writer queues.
  const std::int64_t delimiter = 2 + static_cast<std::int64_t>(kBoundaryDigits) + 2;  // --B CRLF
  std::int64_t length = 0;
  for (const FormField& field : form.fields()) {
    length += delimiter + static_cast<std::int64_t>(FieldHead(field).size()) +
              static_cast<std::int64_t>(field.Value.size()) + 2;
  }
  for (const FileEntry& entry : form.files()) {
    length += delimiter + static_cast<std::int64_t>(FileHead(entry, entry.ContentType).size()) + 2;
  }
  return length + 2 + static_cast<std::int64_t>(kBoundaryDigits) + 4;  // --B-- CRLF
}

// One pass over the form: the body of one attempt.
class Writer {
 public:
  // Keeps a reference to `options`, so the caller must keep them alive as long as the Writer. One
  // file of unknown size is enough to make the total -1.
  Writer(std::shared_ptr<const MultipartForm> form, std::string boundary,
         const MultipartOptions& options,
         std::function<std::chrono::steady_clock::time_point()> now,
         std::chrono::milliseconds stall)
      : form_(std::move(form)),
        boundary_(std::move(boundary)),
        options_(options),
        now_(std::move(now)),
        stall_(stall),
        total_(form_->AllSizesKnown() ? form_->KnownFileBytes() : -1) {}

  ~Writer() {
    if (fd_ >= 0 && !held_) ::close(fd_);  // a held file is closed by its entry
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Fills the buffer by turns: queued text first, then file contents while in a file's part,
  // otherwise Advance to queue the next piece. For a nonzero `size`, a result of 0 means the body
  // has ended.
  std::expected<std::size_t, vantor::Error> Read(char* buffer, std::size_t size) {
    if (!started_) {
      started_ = true;
      // The report interval is measured from the first Read, not from construction, so time spent
      // before sending starts does not count.
      last_report_ = now_();
    }
    std::size_t n = 0;
    while (n < size) {
      if (pending_offset_ < pending_.size()) {
        const std::size_t take = std::min(size - n, pending_.size() - pending_offset_);
        std::memcpy(buffer + n, pending_.data() + pending_offset_, take);
        pending_offset_ += take;
        n += take;
        continue;
      }
      // Reached when the queue is fully copied. The offset must go back to 0 with it, or the start
      // of the next piece would be skipped.
      pending_.clear();
      pending_offset_ = 0;
      if (stage_ == Stage::kFileBody) {
        auto got = ReadFileBody(buffer + n, size - n);
        if (!got) return std::unexpected(got.error());
        n += *got;
        // Hand over what is there rather than wait on a slow pipe for a full buffer. Regular
        // files go on filling it, through the next part heads and files too, so that a tree of
        // small files does not cost a chunk and a send for each.
        if (*got > 0 && held_) break;
        continue;
      }
      if (auto err = Advance()) return std::unexpected(err);
      // Advance enters kDone while it queues the closing delimiter, so the stage alone does not
      // mean the end; the queue must be empty too.
      if (stage_ == Stage::kDone && pending_.empty()) break;
    }
    return n;
  }

 private:
  // The order is kStart, then kNextFile and kFileBody by turns for the files, then kClosing and
  // kDone. The stage names what comes after the queued bytes, not what is being copied.
  enum class Stage { kStart, kNextFile, kFileBody, kClosing, kDone };

  std::string Delimiter() const { return "--" + boundary_ + "\r\n"; }

  // Moves to the next piece of the body and queues its bytes.
  vantor::Error Advance() {
    switch (stage_) {
      case Stage::kStart:
        // The fields are queued in one piece, so their values are in memory a second time until
        // copied. Without fields the queue stays empty and Read simply advances again.
        for (const FormField& field : form_->fields()) {
          pending_ += Delimiter() + FieldHead(field) + field.Value + "\r\n";
        }
        stage_ = Stage::kNextFile;
        file_ = 0;
        return {};
      case Stage::kNextFile:
        return StartFile();
      case Stage::kFileBody:
        return {};
      case Stage::kClosing:
        pending_ = "--" + boundary_ + "--\r\n";
        stage_ = Stage::kDone;
        return {};
      case Stage::kDone:
        return {};
    }
    return {};
  }

  // Opens the next file (or goes on to the closing delimiter) and queues its part head.
  vantor::Error StartFile() {
    if (file_ >= form_->files().size()) {
      stage_ = Stage::kClosing;
      // Goes one level deep at most: the stage is now kClosing, which queues the last delimiter
      // and returns.
      return Advance();
    }
    const FileEntry& entry = form_->files()[file_];
    // This is -1 for a held file, where the count is not used.
    left_ = entry.Size;
    if (entry.Held) {
      held_ = true;
      fd_ = entry.Held->Fd;
      // Has to come before any wait: a held file already sent has Fd -1, which poll ignores, so
      // the wait would run to the stall limit and report the wrong cause.
      if (entry.Held->ReadFrom) {
        return vantor::Error(fmt::format(
            "{}: cannot be sent again, an earlier attempt already read it", entry.Path));
      }
      // Set before the first wait, so an attempt that fails while waiting also uses up the file.
      entry.Held->ReadFrom = true;
      // A FIFO opened before its writer came reads as ended until one comes: wait for the
      // writer (or for the end of a pipe whose writer has gone) as a blocking open would, and
      // then for the first bytes, each wait under the stall limit.
      head_.resize(text::kSniffBytes);
      // Collects up to kSniffBytes over several short reads, because a pipe may deliver its first
      // bytes in small pieces and the content type must be known before the part head is written.
      std::size_t filled = 0;
      while (filled < head_.size()) {
        if (auto err = AwaitBytes(entry)) return err;
        auto got = ReadFull(fd_, head_.data() + filled, head_.size() - filled, true);
        if (!got)
          return vantor::Error(fmt::format("read {}: {}", entry.Path, SystemError(got.error())));
        if (*got == 0) break;
        filled += *got;
      }
      head_.resize(filled);
      // The sniffed bytes cannot be read from a pipe again, so they are queued right behind the
      // head. They are counted here because ReadFileBody does not see them.
      pending_ = Delimiter() + FileHead(entry, text::SniffContentType(head_)) + head_;
      Count(static_cast<std::int64_t>(head_.size()));
    } else {
      // Set before Reopen, since the destructor closes fd_ only when held_ is false; a descriptor
      // that fails the checks in Reopen is closed that way.
      held_ = false;
      if (auto err = Reopen(entry)) return err;
      pending_ = Delimiter() + FileHead(entry, entry.ContentType);
    }
    stage_ = Stage::kFileBody;
    return {};
  }

  // Opens a regular file again for its part: without following a link unless the gathered path
  // was one, without blocking (a FIFO put in its place), and only the very file gathered.
  vantor::Error Reopen(const FileEntry& entry) {
    const auto replaced = [&] {
      return vantor::Error(
          fmt::format("open {}: the file was replaced after it was gathered", entry.Path));
    };
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (entry.ThroughLink ? 0 : O_NOFOLLOW);
    fd_ = ::open(entry.Path.c_str(), flags);
    if (fd_ < 0) {
      // With O_NOFOLLOW, ELOOP means that a link now stands at the path. If the path was a link
      // when gathered, ELOOP is an ordinary failure to resolve it and is reported as such.
      if (errno == ELOOP && !entry.ThroughLink) return replaced();
      return vantor::Error(fmt::format("open {}: {}", entry.Path, SystemError(errno)));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
      return vantor::Error(fmt::format("stat {}: {}", entry.Path, SystemError(errno)));
    // Examines the opened descriptor rather than the path, so the file checked is the file that is
    // read.
    if (!S_ISREG(info.st_mode) || info.st_dev != entry.Device || info.st_ino != entry.Inode)
      return replaced();
    if (const int now = ::fcntl(fd_, F_GETFL); now >= 0) ::fcntl(fd_, F_SETFL, now & ~O_NONBLOCK);
    return {};
  }

  // Waits until a held file has bytes to read (or its end), at most the stall limit.
  vantor::Error AwaitBytes(const FileEntry& entry) {
    pollfd ready{fd_, POLLIN, 0};
    // poll takes an int of milliseconds, so a longer limit is cut to INT32_MAX instead of wrapping
    // to a negative number, which would mean no limit.
    const int limit = static_cast<int>(std::min<std::int64_t>(stall_.count(), INT32_MAX));
    int rc = 0;
    while ((rc = ::poll(&ready, 1, limit)) < 0 && errno == EINTR) {
    }
    // Only a timeout is an error here. A hangup or a failed poll is left to the read that follows,
    // which returns the end or the error.
    if (rc == 0) {
      return vantor::Error(
          fmt::format("read {}: nothing to read for {}", entry.Path, Seconds(stall_)));
    }
    return {};
  }

  // Reads one stretch of the current file directly into the caller's buffer. It returns 0 when the
  // part has just been finished without new bytes; Read then goes on with the queued line end.
  std::expected<std::size_t, vantor::Error> ReadFileBody(char* buffer, std::size_t size) {
    const FileEntry& entry = form_->files()[file_];
    if (held_) {
      if (auto err = AwaitBytes(entry)) return std::unexpected(err);
    }
    std::size_t want = size;
    // Never asks for more than the recorded size has left: a file recorded with 100 bytes that has
    // grown to 150 sends 100.
    if (!held_)
      want =
          static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(size)));
    ssize_t n = 0;
    if (want > 0) {
      do {
        n = ::read(fd_, buffer, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0)
        return std::unexpected(
            vantor::Error(fmt::format("read {}: {}", entry.Path, SystemError(errno))));
    }
    // Zero means an empty regular file (nothing was asked for), the end of a held file, or a
    // regular file that ended early. In the last case, 100 bytes recorded with 40 left is reported
    // as "60 of 100 bytes".
    if (n == 0) {
      if (!held_ && left_ > 0) {
        return std::unexpected(
            vantor::Error(fmt::format("read {}: the file shrank while it was sent ({} of {} bytes)",
                                      entry.Path, entry.Size - left_, entry.Size)));
      }
      FinishFile();
      return 0;
    }
    if (!held_) left_ -= n;
    Count(n);
    // Finishing at the last expected byte saves a read just to see the end, and lets the same Read
    // call go on to the next part.
    if (!held_ && left_ == 0) FinishFile();
    return static_cast<std::size_t>(n);
  }

  // Closes the file as soon as its part is written, a held one too (it cannot be sent again).
  void FinishFile() {
    if (fd_ >= 0) ::close(fd_);
    // The entry is shared beyond this Writer. Without the -1 its destructor would close the number
    // again, perhaps after another file had received it.
    if (held_) form_->files()[file_].Held->Fd = -1;
    fd_ = -1;
    pending_ += "\r\n";
    ++file_;
    stage_ = Stage::kNextFile;
    // The final report needs file_ to be advanced already. A form whose files are all empty gets
    // none, as written_ is still 0.
    if (file_ == form_->files().size() && written_ > 0) Report(true);
  }

  // Takes file contents only; delimiters, heads and fields are left out, so the count can reach
  // the total of the file sizes.
  void Count(std::int64_t bytes) {
    if (bytes <= 0) return;
    written_ += bytes;
    Report(false);
  }

  void Report(bool last) {
    if (!options_.Progress) return;
    const auto now = now_();
    if (!last && now - last_report_ < options_.Interval) return;
    // With a known total, the last report is dropped if the previous one already carried the full
    // count. With an unknown total it still goes out, because it replaces the -1 with the real
    // sum.
    if (last && (reported_final_ || (total_ >= 0 && reported_ == written_))) return;
    if (last) reported_final_ = true;
    last_report_ = now;
    reported_ = written_;
    options_.Progress(written_, last && total_ < 0 ? written_ : total_);
  }

  std::shared_ptr<const MultipartForm> form_;
  std::string boundary_;
  // Refers into the Shared state of MultipartSource, which the reader keeps alive.
  const MultipartOptions& options_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::chrono::milliseconds stall_;
  std::int64_t total_;
  Stage stage_ = Stage::kStart;
  std::string pending_;
  std::size_t pending_offset_ = 0;
  std::string head_;
  std::size_t file_ = 0;
  int fd_ = -1;
  bool held_ = false;
  std::int64_t left_ = 0;
  std::int64_t written_ = 0;
  bool started_ = false;
  bool reported_final_ = false;
  std::int64_t reported_ = 0;
  std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace

void MultipartForm::AddField(std::string name, std::string value) {
  fields_.push_back(FormField{std::move(name), std::move(value)});
}

std::string_view SpecialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISREG(mode) || S_ISDIR(mode)) return "";
  return "a special file";
}

vantor::Error NotSentFromTree(const std::string& path, mode_t mode) {
  return vantor::Error(
      fmt::format("open {}: {} inside a directory tree is not sent", path, SpecialKind(mode)));
}

// Decides by the opened descriptor what the file is: pseudo and special files move their
// descriptor into the entry, regular files are sniffed and closed, directories fail. The entry is
// appended at the very end, so a failure leaves the form unchanged.
std::expected<void, AddFailure> MultipartForm::AddFile(std::string field, const std::string& path,
                                                       bool regular_only) {
  struct stat named {};
  // lstat looks at the link itself, while the open below follows it. If lstat fails, the path
  // counts as not being a link.
  const bool through_link = ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
  // O_NONBLOCK so that a FIFO without a writer opens at once; cleared again before any read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return std::unexpected(
        AddFailure{AddFailure::Step::kOpen,
                   vantor::Error(fmt::format("open {}: {}", path, SystemError(errno)))});
  }
  // From here the descriptor has an owner, so each early return closes it. So does the normal
  // return for a regular file, whose entry does not take `held`.
  auto held = std::make_shared<FileEntry::HeldFile>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(
        AddFailure{AddFailure::Step::kStat,
                   vantor::Error(fmt::format("stat {}: {}", path, SystemError(errno)))});
  }
  // Directories pass this test and fail further down with EISDIR at kRead, which callers can tell
  // apart from kOpen.
  if (regular_only && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return std::unexpected(
        AddFailure{AddFailure::Step::kOpen, NotSentFromTree(path, info.st_mode)});
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FileEntry entry;
  entry.Field = std::move(field);
  entry.Path = path;
  entry.Name = LastElement(path);
  // Must be tested before the plain regular case, which would trust the reported size. Here Size
  // stays -1, so the form's length is unknown.
  if (S_ISREG(info.st_mode) && OnPseudoFilesystem(fd)) {
    // Read to its end like a pipe, from this opening.
    entry.Held = std::move(held);
  } else if (S_ISREG(info.st_mode)) {
    entry.Device = info.st_dev;
    entry.Inode = info.st_ino;
    entry.ThroughLink = through_link;
    entry.Size = static_cast<std::int64_t>(info.st_size);
    std::string head(
        static_cast<std::size_t>(std::min<std::int64_t>(entry.Size, text::kSniffBytes)), '\0');
    auto got = ReadFull(fd, head.data(), head.size());
    if (!got) {
      return std::unexpected(
          AddFailure{AddFailure::Step::kRead,
                     vantor::Error(fmt::format("read {}: {}", path, SystemError(got.error())))});
    }
    // The file may have shrunk since fstat; the zero bytes used as filling must not reach the
    // sniffer.
    head.resize(*got);
    entry.ContentType = std::string(text::SniffContentType(head));
    // Closed now and opened again when its part is written.
  } else if (S_ISDIR(info.st_mode)) {
    // A link to a directory found in a tree: there is nothing to read as a file.
    return std::unexpected(
        AddFailure{AddFailure::Step::kRead,
                   vantor::Error(fmt::format("read {}: {}", path, SystemError(EISDIR)))});
  } else {
    entry.Held = std::move(held);
  }
  files_.push_back(std::move(entry));
  return {};
}

std::int64_t MultipartForm::KnownFileBytes() const {
  std::int64_t total = 0;
  for (const FileEntry& entry : files_) {
    // Skips the -1 of held files, which would otherwise lower the sum.
    if (entry.Size > 0) total += entry.Size;
  }
  return total;
}

bool MultipartForm::AllSizesKnown() const {
  // True for a form without files, so a body of fields alone has a known length.
  return std::all_of(files_.begin(), files_.end(),
                     [](const FileEntry& entry) { return entry.Size >= 0; });
}

std::expected<std::string, vantor::Error> NewBoundary() {
  unsigned char bytes[kBoundaryDigits / 2];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for; the loop goes on behind those already
  // received.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(vantor::Error(
          fmt::format("no secure random bytes for the boundary: {}", SystemError(errno))));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(kBoundaryDigits);
  for (const unsigned char b : bytes) {
    // High half first: the byte 0xA3 becomes "a3", so 30 bytes give 60 digits.
    boundary += kHex[b >> 4];
    boundary += kHex[b & 0x0F];
  }
  return boundary;
}

std::string QuoteFileName(std::string_view name) { return text::Quote(name); }

http::BodySource MultipartSource(std::shared_ptr<const MultipartForm> form,
                                 MultipartOptions options) {
  // State common to the source's callbacks and the readers it opens, so it lives until the last of
  // them is gone.
  struct Shared {
    std::shared_ptr<const MultipartForm> Form;
    MultipartOptions Options;
    std::string Boundary;  // of the body last opened
  };
  auto shared = std::make_shared<Shared>(Shared{std::move(form), std::move(options), ""});
  if (!shared->Options.Boundary) shared->Options.Boundary = NewBoundary;
  http::BodySource source;
  // Computed once, from the form as it is now, and valid for each later opening because boundaries
  // have a fixed width. Files must be added before this call.
  if (shared->Options.WithLength && shared->Form->AllSizesKnown()) {
    source.Length = FrameLength(*shared->Form) + shared->Form->KnownFileBytes();
  }
  // Each opening starts a new Writer at the first field with its own counts, so a repeated attempt
  // sends the body from the beginning.
  source.Open = [shared]() -> std::expected<http::BodyReader, vantor::Error> {
    auto boundary = shared->Options.Boundary();
    if (!boundary) return std::unexpected(boundary.error());
    // Stored for ContentType, which would name an empty boundary before the first opening.
    shared->Boundary = *boundary;
    auto writer =
        std::make_shared<Writer>(shared->Form, *boundary, shared->Options,
                                 http::CurrentSeams().SteadyNow, http::CurrentSeams().StallLimit);
    // Capturing `shared` keeps the options alive, to which the Writer holds only a reference.
    return http::BodyReader([writer, keep = shared](char* buffer, std::size_t size) {
      return writer->Read(buffer, size);
    });
  };
  source.ContentType = [shared] { return "multipart/form-data; boundary=" + shared->Boundary; };
  return source;
}

std::string UrlEncodedFields(const std::vector<FormField>& fields) {
  std::vector<const FormField*> sorted;
  for (const FormField& field : fields) sorted.push_back(&field);
  // Sorts pointers, so the values are not copied. Fields of the same name keep their order: b=1,
  // a=2, a=1 becomes "a=2&a=1&b=1".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FormField* a, const FormField* b) { return a->Name < b->Name; });
  const auto escape = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      // Unsigned, so that a byte above 0x7F prints as two hex digits and not as a negative number:
      // the UTF-8 bytes C3 A9 become "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", byte);
      }
    }
    return out;
  };
  std::string body;
  for (const FormField* field : sorted) {
    // An empty body means the first field: each field adds at least "=", even with an empty name
    // and value.
    if (!body.empty()) body += '&';
    body += escape(field->Name) + "=" + escape(field->Value);
  }
  return body;
}

}  // namespace vantor::api
