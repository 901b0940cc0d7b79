#include "server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "dbentry.h"
#include "folder.h"
#include "records/types.h"
#include "records/untaint.h"
#include "records/utils.h"
#include "text/quote.h"
#include "zip_archive.h"

namespace vantor::devserver {
namespace {

constexpr std::int64_t kUploadKind = 0;
constexpr std::int64_t kFormKind = 1;
constexpr const char* kContext = "default";
constexpr const char* kDefaultExpire = "1d";
constexpr size_t kFieldLimit = 64 * 1024;      // expire and description are short texts
constexpr size_t kBodyLimit = 64 * 1024;       // any body but an upload's: a record or a form
constexpr size_t kGetBodyLimit = 1024 * 1024;  // the filter body of a listing
constexpr size_t kRecordLimit = 64 << 20;      // a record file read at start
constexpr auto kIoTimeout = std::chrono::seconds(30);
// A request's head (its line and headers) comes whole within kHeadDeadline and holds at most
// kHeadLimit bytes. One not whole after kHeadPatience is slow: slow heads may hold at most half
// the workers, so a connection that is slow when that many are is closed at once.
constexpr auto kHeadDeadline = std::chrono::seconds(5);
constexpr auto kHeadPatience = std::chrono::seconds(1);
constexpr size_t kHeadLimit = 64 * 1024;
// How often a wait looks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// ---------------------------------------------------------------------------------------------
// Connections
//
// The HTTP library reads no body on a GET request, but a listing carries its filters in one. So
// each connection is served here: one request per connection over a stream of our own, and
// before routing a GET's Content-Length body is read from that same stream into the request.

// The workers that may wait on slow heads at one time.
class SlowHeads {
 public:
  explicit SlowHeads(int limit) : limit_(limit) {}
  bool TryEnter() {
    int n = count_.load();
    while (n < limit_) {
      if (count_.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
  void Leave() { --count_; }

 private:
  const int limit_;
  std::atomic<int> count_{0};
};

class SocketStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  SocketStream(int fd, SlowHeads& slow_heads, const std::atomic<bool>& stopping)
      : fd_(fd), slow_heads_(slow_heads), stopping_(stopping), started_(Clock::now()) {}
  ~SocketStream() override { EndHead(); }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // The head has been read: from here on only the idle time of each read and write is limited.
  void EndHead() {
    if (slow_) slow_heads_.Leave();
    slow_ = false;
    in_head_ = false;
  }
  bool inHead() const { return in_head_; }

  bool is_readable() const override { return pos_ < len_ || readable(); }
  bool is_writable() const override { return wait(POLLOUT, kIoTimeout) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (in_head_ && head_bytes_ >= kHeadLimit) return -1;
    if (pos_ == len_) {
      if (!readable()) return -1;
      ssize_t got;
      do {
        got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      pos_ = 0;
      len_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, len_ - pos_);
    if (in_head_) n = std::min(n, kHeadLimit - head_bytes_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    if (in_head_) head_bytes_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (wait(POLLOUT, kIoTimeout) <= 0) return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Waits for bytes to read: in the head within its deadline (and, once the head is slow, only
  // while a place among the slow heads is free), later within the idle time.
  bool readable() const {
    if (!in_head_) return wait(POLLIN, kIoTimeout) > 0;
    for (;;) {
      auto now = Clock::now();
      auto until = started_ + (slow_ ? kHeadDeadline : kHeadPatience);
      if (now >= until) {
        if (slow_ || !slow_heads_.TryEnter()) return false;
        slow_ = true;
        continue;
      }
      int r = wait(POLLIN, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
      if (r != 0) return r > 0;
    }
  }

  // 1: ready, 0: the time ran out, -1: an error, or the server is stopping.
  int wait(short events, std::chrono::milliseconds timeout) const {
    auto until = Clock::now() + timeout;
    for (;;) {
      if (stopping_) return -1;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min(left, kStopCheck).count()));
      if (r < 0 && errno != EINTR) return -1;
      if (r > 0) return 1;
    }
  }

  template <typename Fn>
  void address(Fn fn, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (fn(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (addr.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size());
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size());
      port = ntohs(in6->sin6_port);
    }
    ip = text.data();
  }

  int fd_;
  SlowHeads& slow_heads_;
  const std::atomic<bool>& stopping_;
  Clock::time_point started_;
  bool in_head_ = true;
  mutable bool slow_ = false;  // holds a place among the slow heads
  size_t head_bytes_ = 0;
  std::array<char, 16 * 1024> buffer_{};
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The pool's size, as the HTTP library would choose it; known here for the share of slow heads.
int workerCount() { return std::max(8, static_cast<int>(std::thread::hardware_concurrency()) - 1); }

class HttpFront final : public httplib::Server {
 public:
  HttpFront() : workers_(workerCount()), slow_heads_(std::max(1, workers_ / 2)) {
    new_task_queue = [n = workers_] { return new httplib::ThreadPool(static_cast<size_t>(n)); };
  }

  // Every wait of every connection ends soon after this.
  void Halt() { stopping_ = true; }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SocketStream stream(sock, slow_heads_, stopping_);
    bool closed = false;
    bool ok = process_request(stream, /*close_connection=*/true, closed,
                              [&stream](httplib::Request& req) {
                                stream.EndHead();
                                // Ranges are answered by the download alone, which also weighs
                                // If-Range.
                                req.ranges.clear();
                                readGetBody(stream, req);
                              });
    // A connection cut off in its head gets no more time.
    if (stream.inHead() || stopping_) {
      ::close(sock);
    } else {
      lingeringClose(sock);
    }
    return ok;
  }
  static void readGetBody(httplib::Stream& stream, httplib::Request& req) {
    if (req.method != "GET" || !req.has_header("Content-Length")) return;
    std::string value = req.get_header_value("Content-Length");
    size_t length = 0;
    for (char c : value) {
      if (c < '0' || c > '9' || length > kGetBodyLimit) return;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length > kGetBodyLimit) return;
    req.body.resize(length);
    size_t got = 0;
    while (got < length) {
      ssize_t n = stream.read(req.body.data() + got, length - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    req.body.resize(got);
  }

  // A peer that is still sending (an upload refused early) reads our answer before the
  // connection goes: stop writing, drain what still comes for a moment, then close.
  static void lingeringClose(int sock) {
    ::shutdown(sock, SHUT_WR);
    std::array<char, 16 * 1024> sink{};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t drained = 0;
    while (drained < (64u << 20) && std::chrono::steady_clock::now() < until) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) break;
      ssize_t n = ::recv(sock, sink.data(), sink.size(), 0);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
    ::close(sock);
  }

  const int workers_;
  SlowHeads slow_heads_;
  std::atomic<bool> stopping_{false};
};

// ---------------------------------------------------------------------------------------------
// Records

struct Stored {
  Dbentry Record;                         // an Upload (Type 0) or a Form (Type 1)
  std::string File;                       // the upload's file in the folder; empty for a form
  std::optional<std::int64_t> ExpiresAt;  // none: kept until deleted (or, for asap, downloaded)
  std::uint64_t Order = 0;                // creation order, for listings
};

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string rfc3339(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text.data();
}

records::Timestamp stamp(std::int64_t unix_seconds) {
  records::Timestamp t;
  (void)t.UnmarshalJSON("\"" + rfc3339(unix_seconds) + "\"");
  return t;
}

std::optional<std::int64_t> expiryOf(std::string_view expire, std::int64_t created) {
  if (expire == "asap") return std::nullopt;
  std::int64_t seconds = records::Duration2int(expire);
  if (seconds > std::numeric_limits<std::int64_t>::max() - created) return std::nullopt;
  return created + seconds;
}

bool validExpire(std::string_view expire) {
  return expire == "asap" || records::Duration2int(expire) > 0;
}

std::string newId() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  std::string id;
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", device());
  return id;
}

std::string kindName(std::int64_t kind) { return kind == kUploadKind ? "Upload" : "Form"; }

// ---------------------------------------------------------------------------------------------
// Answers

void answer(httplib::Response& res, int status, records::Response body) {
  body.Code = status;
  auto json = records::EncodeResponse(body);
  res.status = status;
  if (json) {
    res.set_content(*json, "application/json; charset=utf-8");
  } else {
    res.status = 500;
    res.set_content(
        R"({"uploads":null,"forms":null,"success":false,"message":"Internal error!","code":500})",
        "application/json; charset=utf-8");
  }
}

void fail(httplib::Response& res, int status, std::string message) {
  records::Response body;
  body.Success = false;
  body.Message = std::move(message);
  answer(res, status, std::move(body));
}

void succeed(httplib::Response& res, const Dbentry* entry, int status = 200) {
  records::Response body;
  body.Success = true;
  if (entry != nullptr) Append(body, *entry);
  answer(res, status, std::move(body));
}

// Removes the files of a failed upload unless they were taken over.
class IncomingFiles {
 public:
  explicit IncomingFiles(const Folder& folder) : folder_(folder) {}
  IncomingFiles(const IncomingFiles&) = delete;
  IncomingFiles& operator=(const IncomingFiles&) = delete;
  ~IncomingFiles() {
    CloseCurrent();
    for (const auto& f : files_) folder_.Remove(f.Name);
  }

  struct File {
    std::string Sent;  // the file name as the client sent it
    std::string Name;  // its temporary name in the folder
  };

  Error Open(std::string sent) {
    CloseCurrent();
    auto tmp = folder_.Create();
    if (!tmp) return Error(fmt::format("cannot store the upload: {}", tmp.error().message()));
    fd_ = tmp->Fd;
    files_.push_back({std::move(sent), std::move(tmp->Name)});
    return {};
  }

  bool Write(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  bool CloseCurrent() {
    if (fd_ < 0) return true;
    bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

  const std::vector<File>& files() const { return files_; }
  // The files now belong to the caller, who renamed or removed them.
  void Release() { files_.clear(); }

 private:
  const Folder& folder_;
  std::vector<File> files_;
  int fd_ = -1;
};

// A file name as the multipart header carried it: quotes and backslashes come escaped.
std::string unescapeFilename(std::string_view sent) {
  std::string out;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\\' && i + 1 < sent.size() && (sent[i + 1] == '"' || sent[i + 1] == '\\')) {
      ++i;
    }
    out += sent[i];
  }
  return out;
}

std::string bearerKey(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (value.size() < kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return value.substr(kPrefix.size());
}

// ---------------------------------------------------------------------------------------------
// Ranges of a download

struct ByteRange {
  size_t From = 0;
  size_t To = 0;  // one past the last byte
};

struct Asked {
  enum Kind { Whole, Part, Unsatisfiable } Kind = Whole;
  ByteRange Range;
};

// A strong tag of one stored file: it changes when the file is replaced or written to.
std::string entityTag(const struct stat& st) {
  return fmt::format("\"{:x}-{:x}-{:x}{:09}\"", static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

std::optional<size_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

// What the Range header asks of a file of `size` bytes with the tag `tag`. One range is
// answered (first-last, first- or -suffix); several, a header that does not parse, or an If-Range
// that is not our tag (a date, a weak tag, another tag) get the whole file.
Asked askedRange(const httplib::Request& req, const std::string& tag, size_t size) {
  if (!req.has_header("Range")) return {};
  if (req.has_header("If-Range") && req.get_header_value("If-Range") != tag) return {};
  const std::string header = req.get_header_value("Range");
  std::string_view value = header;
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return {};
  value.remove_prefix(kUnit.size());
  size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return {};
  std::string_view first = value.substr(0, dash);
  std::string_view last = value.substr(dash + 1);
  Asked asked{Asked::Part, {}};
  if (first.empty()) {
    auto suffix = decimal(last);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Asked::Unsatisfiable, {}};
    asked.Range = {size - std::min(*suffix, size), size};
    return asked;
  }
  auto from = decimal(first);
  auto to =
      last.empty() ? std::optional<size_t>(std::numeric_limits<size_t>::max()) : decimal(last);
  if (!from || !to || *to < *from) return {};
  if (*from >= size) return {Asked::Unsatisfiable, {}};
  asked.Range = {*from, std::min(*to, size - 1) + 1};
  return asked;
}

}  // namespace

std::expected<std::string, Error> LoopbackAddress(std::string_view host) {
  std::string name(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(
        Error(fmt::format("cannot resolve {}: {}", text::Quote(host), ::gai_strerror(rc))));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  std::string chosen;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    bool loopback = false;
    if (a->ai_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      ::inet_ntop(AF_INET, &in, text.data(), text.size());
      loopback = (ntohl(in.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      ::inet_ntop(AF_INET6, &in6, text.data(), text.size());
      loopback =
          IN6_IS_ADDR_LOOPBACK(&in6) || (IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127);
    } else {
      continue;
    }
    if (!loopback) {
      return std::unexpected(Error(fmt::format(
          "{} is {}not a loopback address: this server is only for this machine", text::Quote(host),
          text.data() == name ? "" : std::string(text.data()) + ", ")));
    }
    // IPv4 first, where a name has both: vantor's default endpoint is 127.0.0.1.
    if (chosen.empty() || (a->ai_family == AF_INET && chosen.find(':') != std::string::npos)) {
      chosen = text.data();
    }
  }
  if (chosen.empty()) {
    return std::unexpected(Error(fmt::format("cannot resolve {}: no address", text::Quote(host))));
  }
  return chosen;
}

bool SameKey(std::string_view presented, std::string_view expected) {
  // Digests have one length, so the comparison takes the same time whatever either key holds.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> a{};
  std::array<unsigned char, SHA256_DIGEST_LENGTH> b{};
  SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), a.data());
  SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b.data());
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct DevServer::Impl {
  ServerOptions Options;
  devserver::Folder Folder;
  HttpFront Http;
  int Port = 0;
  std::mutex Mutex;
  std::map<std::string, Stored> Store;  // by id; uploads and forms share the id space
  std::uint64_t NextOrder = 0;
  std::atomic<bool> Serving{false};
  std::atomic<bool> Stopping{false};

  explicit Impl(ServerOptions o) : Options(std::move(o)) {
    if (!Options.Now) Options.Now = systemNow;
  }

  std::string base() const {
    std::string host = Options.Host.find(':') != std::string::npos && Options.Host[0] != '['
                           ? "[" + Options.Host + "]"
                           : Options.Host;
    return fmt::format("http://{}:{}/api/v1", host, Port);
  }

  // Every record is also kept beside the files as <id>.json (its Marshal form), so a server
  // started again on the same folder finds its uploads and forms again.
  static std::string recordName(const std::string& id) { return id + ".json"; }

  void saveRecord(const std::string& id, const Dbentry& record) const {
    auto json = record.Marshal();
    if (json) (void)Folder.Write(recordName(id), *json);
  }

  // Reads the records a server before this one left in the folder. A record whose upload file is
  // gone, or that does not decode, is skipped.
  void load() {
    std::vector<std::pair<std::string, Stored>> found;
    static const RE2 id_name("[0-9a-f]{32}\\.json");
    for (const std::string& name : Folder.Names()) {
      if (!RE2::FullMatch(name, id_name)) continue;
      auto read = Folder.Read(name, kRecordLimit);
      if (!read) continue;
      const std::string& json = *read;
      std::string id = name.substr(0, 32);
      Stored s;
      records::Upload u;
      if (records::DecodeUpload(json, u) || u.Id != id) continue;
      std::int64_t created = u.Created.Unix();
      std::string expire = u.Expire;
      if (IsType(u, kFormKind)) {
        records::Form f;
        if (records::DecodeForm(json, f)) continue;
        f.Url = base() + "/forms/" + id;
        s.Record = std::move(f);
      } else {
        s.File = id;
        if (!Folder.IsRegular(s.File)) continue;
        u.Url = base() + "/uploads/" + id + "/file";
        s.Record = std::move(u);
      }
      s.ExpiresAt = expiryOf(expire, created);
      found.emplace_back(id, std::move(s));
      found.back().second.Order = static_cast<std::uint64_t>(created);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second.Order, a.first) < std::tie(b.second.Order, b.first);
    });
    for (auto& [id, s] : found) put(id, std::move(s));
  }

  // Removes what has expired; called before every request is routed.
  void sweep() {
    std::int64_t now = Options.Now();
    std::vector<std::string> files;
    {
      std::lock_guard lock(Mutex);
      for (auto it = Store.begin(); it != Store.end();) {
        if (it->second.ExpiresAt && *it->second.ExpiresAt <= now) {
          if (!it->second.File.empty()) files.push_back(it->second.File);
          files.push_back(recordName(it->first));
          it = Store.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& f : files) Folder.Remove(f);
  }

  std::optional<Stored> find(std::int64_t kind, const std::string& id) {
    std::lock_guard lock(Mutex);
    auto it = Store.find(id);
    if (it == Store.end() || !it->second.Record.IsType(kind)) return std::nullopt;
    return it->second;
  }

  void put(const std::string& id, Stored s) {
    std::lock_guard lock(Mutex);
    s.Order = NextOrder++;
    saveRecord(id, s.Record);
    Store[id] = std::move(s);
  }

  // Replaces the record of an entry that still exists; false when it went meanwhile.
  bool replace(const std::string& id, Dbentry record, std::optional<std::int64_t> expiry) {
    std::lock_guard lock(Mutex);
    auto it = Store.find(id);
    if (it == Store.end()) return false;
    it->second.Record = std::move(record);
    it->second.ExpiresAt = expiry;
    saveRecord(id, it->second.Record);
    return true;
  }

  std::optional<Stored> take(std::int64_t kind, const std::string& id) {
    std::lock_guard lock(Mutex);
    auto it = Store.find(id);
    if (it == Store.end() || !it->second.Record.IsType(kind)) return std::nullopt;
    Stored s = std::move(it->second);
    Store.erase(it);
    Folder.Remove(recordName(id));
    return s;
  }

  void notFound(httplib::Response& res, std::int64_t kind, const std::string& id) {
    fail(res, 404, fmt::format("{} {} not found!", kindName(kind), id));
  }

  // ----- handlers

  void list(const httplib::Request& req, httplib::Response& res, std::int64_t kind) {
    std::string apicontext;
    std::string query;
    if (!req.body.empty()) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return fail(res, 400, "Invalid filter body!");
      for (auto [key, into] : {std::pair{"apicontext", &apicontext}, std::pair{"query", &query}}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (!it->is_string()) return fail(res, 400, fmt::format("Invalid {} filter!", key));
        *into = it->get<std::string>();
      }
    }
    RE2::Options re_options;
    re_options.set_log_errors(false);
    RE2 re(query, re_options);
    if (!re.ok()) return fail(res, 400, "Invalid query: " + re.error());

    std::vector<const Stored*> matching;
    records::Response out;
    out.Success = true;
    std::lock_guard lock(Mutex);
    for (const auto& [id, s] : Store) {
      if (!s.Record.IsType(kind)) continue;
      const std::string& context =
          kind == kUploadKind ? s.Record.upload()->Context : s.Record.form()->Context;
      if (!apicontext.empty() && context != apicontext) continue;
      if (!query.empty() && !s.Record.MatchFile(re) && !s.Record.MatchDescription(re) &&
          !s.Record.MatchExpire(re) && !s.Record.MatchCreated(re)) {
        continue;
      }
      matching.push_back(&s);
    }
    std::sort(matching.begin(), matching.end(),
              [](const Stored* a, const Stored* b) { return a->Order < b->Order; });
    for (const Stored* s : matching) Append(out, s->Record);
    answer(res, 200, std::move(out));
  }

  void describe(httplib::Response& res, std::int64_t kind, const std::string& id) {
    auto s = find(kind, id);
    if (!s) return notFound(res, kind, id);
    succeed(res, &s->Record);
  }

  void remove(httplib::Response& res, std::int64_t kind, const std::string& id) {
    auto s = take(kind, id);
    if (!s) return notFound(res, kind, id);
    if (!s->File.empty()) Folder.Remove(s->File);
    succeed(res, nullptr);
  }

  void modify(const httplib::Request& req, httplib::Response& res, std::int64_t kind,
              const std::string& id) {
    auto s = find(kind, id);
    if (!s) return notFound(res, kind, id);
    // The body is a whole record; what it leaves empty stays as it was.
    auto context = s->Record.Getcontext(req.body);
    if (!context) return fail(res, 400, context.error().message());
    std::string expire;
    std::int64_t created = 0;
    Dbentry changed;
    if (kind == kUploadKind) {
      records::Upload sent;
      if (Error err = records::DecodeUpload(req.body, sent)) return fail(res, 400, err.message());
      records::Upload u = *s->Record.upload();
      if (!sent.Expire.empty()) u.Expire = sent.Expire;
      if (!sent.Description.empty()) u.Description = sent.Description;
      if (!context->empty()) u.Context = *context;
      expire = u.Expire;
      created = u.Created.Unix();
      changed = std::move(u);
    } else {
      records::Form sent;
      if (Error err = records::DecodeForm(req.body, sent)) return fail(res, 400, err.message());
      records::Form f = *s->Record.form();
      if (!sent.Expire.empty()) f.Expire = sent.Expire;
      if (!sent.Description.empty()) f.Description = sent.Description;
      if (!sent.Notify.empty()) f.Notify = sent.Notify;
      if (!context->empty()) f.Context = *context;
      expire = f.Expire;
      created = f.Created.Unix();
      changed = std::move(f);
    }
    if (!validExpire(expire)) return fail(res, 400, "Invalid expire value!");
    Dbentry shown = changed;
    if (!replace(id, std::move(changed), expiryOf(expire, created))) return notFound(res, kind, id);
    succeed(res, &shown);
  }

  void createForm(const httplib::Request& req, httplib::Response& res) {
    records::Form f;
    f.Context = kContext;
    auto context = Getcontext(f, req.body);
    if (!context) return fail(res, 400, context.error().message());
    records::Form sent;
    if (Error err = records::DecodeForm(req.body, sent)) return fail(res, 400, err.message());
    f.Type = kFormKind;
    f.Id = newId();
    f.Expire = sent.Expire.empty() ? kDefaultExpire : sent.Expire;
    if (!validExpire(f.Expire)) return fail(res, 400, "Invalid expire value!");
    f.Description = sent.Description;
    f.Notify = sent.Notify;
    std::int64_t now = Options.Now();
    f.Created = stamp(now);
    f.Context = context->empty() ? kContext : *context;
    f.Url = base() + "/forms/" + f.Id;
    Stored s;
    s.Record = f;
    // A form has no download, so "asap" keeps it until it is deleted.
    s.ExpiresAt = expiryOf(f.Expire, now);
    put(f.Id, s);
    succeed(res, &s.Record, 201);
  }

  void upload(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) {
    if (!req.is_multipart_form_data()) {
      reader([](const char*, size_t) { return true; });
      return fail(res, 400, "No file uploaded!");
    }
    IncomingFiles incoming(Folder);
    std::map<std::string, std::string> fields;
    enum class Into { Nothing, Field, File } into = Into::Nothing;
    std::string field;
    Error failure;
    int failure_status = 500;  // storing failed; a client's fault says 400
    bool read = reader(
        [&](const httplib::MultipartFormData& part) {
          into = Into::Nothing;
          if (!incoming.CloseCurrent()) {
            failure = Error("cannot store the upload!");
            return false;
          }
          if (!part.filename.empty()) {
            if (part.name != "upload[]") return true;
            if (Error err = incoming.Open(unescapeFilename(part.filename))) {
              failure = err;
              return false;
            }
            into = Into::File;
          } else if (part.name == "expire" || part.name == "description") {
            field = part.name;
            fields[field].clear();
            into = Into::Field;
          }
          return true;
        },
        [&](const char* data, size_t size) {
          switch (into) {
            case Into::Nothing:
              return true;
            case Into::Field:
              if (fields[field].size() + size > kFieldLimit) {
                failure = Error(fmt::format("The {} field is too long!", field));
                failure_status = 400;
                return false;
              }
              fields[field].append(data, size);
              return true;
            case Into::File:
              if (!incoming.Write(data, size)) {
                failure = Error(fmt::format("cannot store the upload: {}", std::strerror(errno)));
                return false;
              }
              return true;
          }
          return false;
        });
    if (!incoming.CloseCurrent() && !failure) failure = Error("cannot store the upload!");
    if (failure) return fail(res, failure_status, failure.message());
    if (!read) return fail(res, 400, "The upload could not be read!");
    if (incoming.files().empty()) return fail(res, 400, "No file uploaded!");

    records::Upload u;
    u.Type = kUploadKind;
    u.Id = newId();
    u.Expire = fields["expire"].empty() ? kDefaultExpire : fields["expire"];
    if (!validExpire(u.Expire)) return fail(res, 400, "Invalid expire value!");
    u.Description = fields["description"];
    MemberNames names;
    std::vector<ArchiveMember> members;
    for (const auto& f : incoming.files()) members.push_back({names.Add(f.Sent), f.Name});
    if (incoming.files().size() == 1) {
      if (Error err = Folder.Rename(incoming.files()[0].Name, u.Id)) {
        return fail(res, 500, "cannot store the upload: " + err.message());
      }
      incoming.Release();
      u.File = members[0].Name;
    } else {
      auto zip = Folder.Create();
      if (!zip) return fail(res, 500, "cannot store the upload: " + zip.error().message());
      Error err = WriteZip(Folder, zip->Fd, members, Http.stopping());
      if (!err) err = Folder.Rename(zip->Name, u.Id);
      if (err) {
        Folder.Remove(zip->Name);
        return fail(res, 500, err.message());
      }
      u.File = u.Id + ".zip";
    }
    u.Members = names.names();
    std::int64_t now = Options.Now();
    u.Created = stamp(now);
    u.Context = kContext;
    u.Url = base() + "/uploads/" + u.Id + "/file";
    Stored s;
    s.Record = u;
    s.File = u.Id;
    s.ExpiresAt = expiryOf(u.Expire, now);
    put(u.Id, s);
    succeed(res, &s.Record, 201);
  }

  void download(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    auto s = find(kUploadKind, id);
    if (!s) return notFound(res, kUploadKind, id);
    // "asap" means the first download is the last: whoever takes the record gets the file. A
    // HEAD request only looks.
    bool asap = s->Record.upload()->Expire == "asap";
    bool consume = asap && req.method != "HEAD";
    if (consume && !take(kUploadKind, id)) return notFound(res, kUploadKind, id);
    int fd = Folder.OpenRegular(s->File);
    if (consume) Folder.Remove(s->File);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return fail(res, 500, "The file of this upload is gone!");
    }
    static const RE2 unwanted(R"([^a-zA-Z0-9\-\._])");
    std::string name = records::Untaint(s->Record.upload()->File, unwanted).Text;
    if (name.empty() || name == "." || name == "..") name = id;
    const size_t size = static_cast<size_t>(st.st_size);
    ByteRange range{0, size};
    res.status = 200;
    // An asap upload is gone after this answer, so it cannot be asked for again in parts.
    if (!asap) {
      std::string tag = entityTag(st);
      res.set_header("Accept-Ranges", "bytes");
      res.set_header("ETag", tag);
      Asked asked = askedRange(req, tag, size);
      if (asked.Kind == Asked::Unsatisfiable) {
        ::close(fd);
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return fail(res, 416, "The range is not satisfiable!");
      }
      if (asked.Kind == Asked::Part) {
        range = asked.Range;
        res.status = 206;
        res.set_header("Content-Range",
                       fmt::format("bytes {}-{}/{}", range.From, range.To - 1, size));
      }
    }
    res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
    res.set_content_provider(
        range.To - range.From, "application/octet-stream",
        [fd, from = range.From](size_t offset, size_t length, httplib::DataSink& sink) {
          std::array<char, 64 * 1024> buffer{};
          ssize_t n = ::pread(fd, buffer.data(), std::min(length, buffer.size()),
                              static_cast<off_t>(from + offset));
          if (n <= 0) return false;
          return sink.write(buffer.data(), static_cast<size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  }

  std::string logLine(const httplib::Request& req, const httplib::Response& res) const {
    size_t bytes = res.content_length_ > 0 ? res.content_length_ : res.body.size();
    return fmt::format("{} {} {} {} {}", rfc3339(Options.Now()), req.remote_addr,
                       text::Quote(req.method + " " + req.path), res.status, bytes);
  }

  void routes() {
    using httplib::Request;
    using httplib::Response;
    Http.set_pre_routing_handler([this](const Request& req, Response& res) {
      sweep();
      if (!Options.Apikey.empty() && !SameKey(bearerKey(req), Options.Apikey)) {
        res.set_header("WWW-Authenticate", "Bearer");
        fail(res, 401, "Invalid or missing API key!");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Only an upload's body may be large (it goes to files as it arrives); any other body is
      // held whole, so it is refused before it is read when it is larger than its cap or of a
      // length not said.
      if (req.method == "POST" && req.path == "/api/v1/uploads") {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      if (req.has_header("Transfer-Encoding")) {
        fail(res, 411, "A request body needs a Content-Length!");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.has_header("Content-Length")) {
        size_t cap = req.method == "GET" ? kGetBodyLimit : kBodyLimit;
        auto length = decimal(req.get_header_value("Content-Length"));
        if (!length || *length > cap) {
          fail(res, 413, fmt::format("The request body is too large: at most {} bytes!", cap));
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    Http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      fail(res, res.status, res.status == 404 ? "Not found!" : "Bad request!");
      return httplib::Server::HandlerResponse::Handled;
    }));
    Http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
      fail(res, 500, "Internal error!");
    });
    if (Options.Log) {
      Http.set_logger(
          [this](const Request& req, const Response& res) { Options.Log(logLine(req, res)); });
    }
    const std::string id = "/([A-Za-z0-9_-]+)";
    for (auto [kind, collection] : {std::pair{kUploadKind, std::string("/api/v1/uploads")},
                                    std::pair{kFormKind, std::string("/api/v1/forms")}}) {
      Http.Get(collection,
               [this, kind](const Request& req, Response& res) { list(req, res, kind); });
      Http.Get(collection + id, [this, kind](const Request& req, Response& res) {
        describe(res, kind, req.matches[1]);
      });
      Http.Put(collection + id, [this, kind](const Request& req, Response& res) {
        modify(req, res, kind, req.matches[1]);
      });
      Http.Delete(collection + id, [this, kind](const Request& req, Response& res) {
        remove(res, kind, req.matches[1]);
      });
    }
    Http.Post("/api/v1/uploads",
              [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                upload(req, res, reader);
              });
    Http.Get("/api/v1/uploads" + id + "/file",
             [this](const Request& req, Response& res) { download(req, res, req.matches[1]); });
    Http.Post("/api/v1/forms", [this](const Request& req, Response& res) { createForm(req, res); });
  }
};

DevServer::DevServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->routes();
}

DevServer::~DevServer() { Stop(); }

std::expected<int, Error> DevServer::Bind() {
  auto address = LoopbackAddress(impl_->Options.Host);
  if (!address) return std::unexpected(address.error());
  if (Error err = impl_->Folder.Open(impl_->Options.Dir)) return std::unexpected(err);
  const std::string& host = *address;
  if (host.find(':') != std::string::npos) impl_->Http.set_address_family(AF_INET6);
  int port = impl_->Options.Port;
  if (port == 0) {
    port = impl_->Http.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!impl_->Http.bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    return std::unexpected(Error(fmt::format("cannot listen on {}:{}: {}", impl_->Options.Host,
                                             impl_->Options.Port, std::strerror(errno))));
  }
  impl_->Options.Host = host;
  impl_->Port = port;
  // No other server holds the folder, so temporary files in it are left over from one that was
  // killed.
  impl_->Folder.RemoveTemporaries();
  impl_->load();
  return port;
}

void DevServer::Serve() {
  impl_->Serving = true;
  if (!impl_->Stopping) impl_->Http.listen_after_bind();
  impl_->Serving = false;
}

void DevServer::Stop() {
  impl_->Stopping = true;
  impl_->Http.Halt();
  // Serve may have been entered a moment ago and not be listening yet: wait for it briefly, so
  // the stop is not lost.
  for (int i = 0; i < 200 && impl_->Serving && !impl_->Http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->Http.stop();
}

void DevServer::RemoveTemporaries() const {
  if (impl_->Folder.open()) impl_->Folder.RemoveTemporaries();
}

std::string DevServer::BaseUrl() const { return impl_->base(); }

}  // namespace vantor::devserver
