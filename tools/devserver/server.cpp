#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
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
#include <filesystem>
#include <fstream>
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

#include "common/types.h"
#include "common/utils.h"
#include "text/quote.h"
#include "zip_archive.h"

namespace vantor::devserver {
namespace {

constexpr std::int64_t kUploadKind = 0;
constexpr std::int64_t kFormKind = 1;
constexpr const char* kContext = "default";
constexpr const char* kDefaultExpire = "1d";
constexpr size_t kFieldLimit = 64 * 1024;      // expire and description are short texts
constexpr size_t kGetBodyLimit = 1024 * 1024;  // the filter body of a listing
constexpr int kIoTimeoutMs = 30000;

// ---------------------------------------------------------------------------------------------
// Connections
//
// The HTTP library reads no body on a GET request, but a listing carries its filters in one. So
// each connection is served here: one request per connection over a stream of our own, and
// before routing a GET's Content-Length body is read from that same stream into the request.

class SocketStream final : public httplib::Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  bool is_readable() const override { return pos_ < len_ || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!wait(POLLIN)) return -1;
      ssize_t got;
      do {
        got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      pos_ = 0;
      len_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (!wait(POLLOUT)) return -1;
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
  bool wait(short events) const {
    pollfd p{fd_, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, kIoTimeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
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
  std::array<char, 16 * 1024> buffer_{};
  size_t pos_ = 0;
  size_t len_ = 0;
};

class HttpFront final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    SocketStream stream(sock);
    bool closed = false;
    bool ok = process_request(stream, /*close_connection=*/true, closed,
                              [&stream](httplib::Request& req) { readGetBody(stream, req); });
    lingeringClose(sock);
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
};

// ---------------------------------------------------------------------------------------------
// Records

struct Stored {
  common::Dbentry record;                 // an Upload (Type 0) or a Form (Type 1)
  std::string path;                       // the upload's file; empty for a form
  std::optional<std::int64_t> expiresAt;  // none: kept until deleted (or, for asap, downloaded)
  std::uint64_t order = 0;                // creation order, for listings
};

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string rfc3339(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text.data();
}

common::Timestamp stamp(std::int64_t unixSeconds) {
  common::Timestamp t;
  (void)t.UnmarshalJSON("\"" + rfc3339(unixSeconds) + "\"");
  return t;
}

std::optional<std::int64_t> expiryOf(std::string_view expire, std::int64_t created) {
  if (expire == "asap") return std::nullopt;
  std::int64_t seconds = common::Duration2int(expire);
  if (seconds > std::numeric_limits<std::int64_t>::max() - created) return std::nullopt;
  return created + seconds;
}

bool validExpire(std::string_view expire) {
  return expire == "asap" || common::Duration2int(expire) > 0;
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

void answer(httplib::Response& res, int status, common::Response body) {
  body.Code = status;
  auto json = common::EncodeResponse(body);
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
  common::Response body;
  body.Success = false;
  body.Message = std::move(message);
  answer(res, status, std::move(body));
}

void succeed(httplib::Response& res, const common::Dbentry* entry, int status = 200) {
  common::Response body;
  body.Success = true;
  if (entry != nullptr) body.Append(*entry);
  answer(res, status, std::move(body));
}

// Removes the files of a failed upload unless they were taken over.
class IncomingFiles {
 public:
  explicit IncomingFiles(std::string dir) : dir_(std::move(dir)) {}
  IncomingFiles(const IncomingFiles&) = delete;
  IncomingFiles& operator=(const IncomingFiles&) = delete;
  ~IncomingFiles() {
    CloseCurrent();
    for (const auto& f : files_) ::unlink(f.path.c_str());
  }

  struct File {
    std::string sent;  // the file name as the client sent it
    std::string path;
  };

  Error Open(std::string sent) {
    CloseCurrent();
    std::string pattern = dir_ + "/.incoming-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Error(fmt::format("cannot store the upload: {}", std::strerror(errno)));
    fd_ = fd;
    files_.push_back({std::move(sent), pattern});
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
  // The files now belong to the caller, who moved or removed them.
  void Release() { files_.clear(); }

 private:
  std::string dir_;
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
  constexpr std::string_view prefix = "Bearer ";
  if (value.size() < prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return {};
  return value.substr(prefix.size());
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr addr{};
  std::string text(host);
  if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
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
  ServerOptions options;
  HttpFront http;
  int port = 0;
  std::mutex mutex;
  std::map<std::string, Stored> store;  // by id; uploads and forms share the id space
  std::uint64_t nextOrder = 0;
  std::atomic<bool> serving{false};
  std::atomic<bool> stopping{false};

  explicit Impl(ServerOptions o) : options(std::move(o)) {
    if (!options.now) options.now = systemNow;
  }

  std::string base() const {
    std::string host = options.host.find(':') != std::string::npos && options.host[0] != '['
                           ? "[" + options.host + "]"
                           : options.host;
    return fmt::format("http://{}:{}/api/v1", host, port);
  }

  // Every record is also kept beside the files as <id>.json (its Marshal form), so a server
  // started again on the same folder finds its uploads and forms again.
  std::string recordPath(const std::string& id) const { return options.dir + "/" + id + ".json"; }

  void saveRecord(const std::string& id, const common::Dbentry& record) const {
    auto json = record.Marshal();
    if (!json) return;
    std::string tmp = recordPath(id) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = ::write(fd, json->data(), json->size()) == static_cast<ssize_t>(json->size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), recordPath(id).c_str()) != 0) ::unlink(tmp.c_str());
  }

  // Reads the records a server before this one left in the folder. A record whose upload file is
  // gone, or that does not decode, is skipped.
  void load() {
    std::error_code ec;
    std::vector<std::pair<std::string, Stored>> found;
    static const RE2 idName("[0-9a-f]{32}\\.json");
    for (const auto& e : std::filesystem::directory_iterator(options.dir, ec)) {
      std::string name = e.path().filename().string();
      if (!RE2::FullMatch(name, idName) || !e.is_regular_file(ec)) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string id = name.substr(0, 32);
      Stored s;
      common::Upload u;
      if (common::DecodeUpload(json, u) || u.Id != id) continue;
      std::int64_t created = u.Created.Unix();
      std::string expire = u.Expire;
      if (u.IsType(kFormKind)) {
        common::Form f;
        if (common::DecodeForm(json, f)) continue;
        f.Url = base() + "/forms/" + id;
        s.record = std::move(f);
      } else {
        s.path = options.dir + "/" + id;
        if (!std::filesystem::is_regular_file(s.path, ec)) continue;
        u.Url = base() + "/uploads/" + id + "/file";
        s.record = std::move(u);
      }
      s.expiresAt = expiryOf(expire, created);
      found.emplace_back(id, std::move(s));
      found.back().second.order = static_cast<std::uint64_t>(created);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second.order, a.first) < std::tie(b.second.order, b.first);
    });
    for (auto& [id, s] : found) put(id, std::move(s));
  }

  // Removes what has expired; called before every request is routed.
  void sweep() {
    std::int64_t now = options.now();
    std::vector<std::string> files;
    {
      std::lock_guard lock(mutex);
      for (auto it = store.begin(); it != store.end();) {
        if (it->second.expiresAt && *it->second.expiresAt <= now) {
          if (!it->second.path.empty()) files.push_back(it->second.path);
          files.push_back(recordPath(it->first));
          it = store.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& f : files) ::unlink(f.c_str());
  }

  std::optional<Stored> find(std::int64_t kind, const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = store.find(id);
    if (it == store.end() || !it->second.record.IsType(kind)) return std::nullopt;
    return it->second;
  }

  void put(const std::string& id, Stored s) {
    std::lock_guard lock(mutex);
    s.order = nextOrder++;
    saveRecord(id, s.record);
    store[id] = std::move(s);
  }

  // Replaces the record of an entry that still exists; false when it went meanwhile.
  bool replace(const std::string& id, common::Dbentry record, std::optional<std::int64_t> expiry) {
    std::lock_guard lock(mutex);
    auto it = store.find(id);
    if (it == store.end()) return false;
    it->second.record = std::move(record);
    it->second.expiresAt = expiry;
    saveRecord(id, it->second.record);
    return true;
  }

  std::optional<Stored> take(std::int64_t kind, const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = store.find(id);
    if (it == store.end() || !it->second.record.IsType(kind)) return std::nullopt;
    Stored s = std::move(it->second);
    store.erase(it);
    ::unlink(recordPath(id).c_str());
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
    RE2::Options reOptions;
    reOptions.set_log_errors(false);
    RE2 re(query, reOptions);
    if (!re.ok()) return fail(res, 400, "Invalid query: " + re.error());

    std::vector<const Stored*> matching;
    common::Response out;
    out.Success = true;
    std::lock_guard lock(mutex);
    for (const auto& [id, s] : store) {
      if (!s.record.IsType(kind)) continue;
      const std::string& context =
          kind == kUploadKind ? s.record.upload()->Context : s.record.form()->Context;
      if (!apicontext.empty() && context != apicontext) continue;
      if (!query.empty() && !s.record.MatchFile(re) && !s.record.MatchDescription(re) &&
          !s.record.MatchExpire(re) && !s.record.MatchCreated(re)) {
        continue;
      }
      matching.push_back(&s);
    }
    std::sort(matching.begin(), matching.end(),
              [](const Stored* a, const Stored* b) { return a->order < b->order; });
    for (const Stored* s : matching) out.Append(s->record);
    answer(res, 200, std::move(out));
  }

  void describe(httplib::Response& res, std::int64_t kind, const std::string& id) {
    auto s = find(kind, id);
    if (!s) return notFound(res, kind, id);
    succeed(res, &s->record);
  }

  void remove(httplib::Response& res, std::int64_t kind, const std::string& id) {
    auto s = take(kind, id);
    if (!s) return notFound(res, kind, id);
    if (!s->path.empty()) ::unlink(s->path.c_str());
    succeed(res, nullptr);
  }

  void modify(const httplib::Request& req, httplib::Response& res, std::int64_t kind,
              const std::string& id) {
    auto s = find(kind, id);
    if (!s) return notFound(res, kind, id);
    // The body is a whole record; what it leaves empty stays as it was.
    auto context = s->record.Getcontext(req.body);
    if (!context) return fail(res, 400, context.error().message());
    std::string expire;
    std::int64_t created = 0;
    common::Dbentry changed;
    if (kind == kUploadKind) {
      common::Upload sent;
      if (Error err = common::DecodeUpload(req.body, sent)) return fail(res, 400, err.message());
      common::Upload u = *s->record.upload();
      if (!sent.Expire.empty()) u.Expire = sent.Expire;
      if (!sent.Description.empty()) u.Description = sent.Description;
      if (!context->empty()) u.Context = *context;
      expire = u.Expire;
      created = u.Created.Unix();
      changed = std::move(u);
    } else {
      common::Form sent;
      if (Error err = common::DecodeForm(req.body, sent)) return fail(res, 400, err.message());
      common::Form f = *s->record.form();
      if (!sent.Expire.empty()) f.Expire = sent.Expire;
      if (!sent.Description.empty()) f.Description = sent.Description;
      if (!sent.Notify.empty()) f.Notify = sent.Notify;
      if (!context->empty()) f.Context = *context;
      expire = f.Expire;
      created = f.Created.Unix();
      changed = std::move(f);
    }
    if (!validExpire(expire)) return fail(res, 400, "Invalid expire value!");
    common::Dbentry shown = changed;
    if (!replace(id, std::move(changed), expiryOf(expire, created))) return notFound(res, kind, id);
    succeed(res, &shown);
  }

  void createForm(const httplib::Request& req, httplib::Response& res) {
    common::Form f;
    f.Context = kContext;
    auto context = f.Getcontext(req.body);
    if (!context) return fail(res, 400, context.error().message());
    common::Form sent;
    if (Error err = common::DecodeForm(req.body, sent)) return fail(res, 400, err.message());
    f.Type = kFormKind;
    f.Id = newId();
    f.Expire = sent.Expire.empty() ? kDefaultExpire : sent.Expire;
    if (!validExpire(f.Expire)) return fail(res, 400, "Invalid expire value!");
    f.Description = sent.Description;
    f.Notify = sent.Notify;
    std::int64_t now = options.now();
    f.Created = stamp(now);
    f.Context = context->empty() ? kContext : *context;
    f.Url = base() + "/forms/" + f.Id;
    Stored s;
    s.record = f;
    // A form has no download, so "asap" keeps it until it is deleted.
    s.expiresAt = expiryOf(f.Expire, now);
    put(f.Id, s);
    succeed(res, &s.record, 201);
  }

  void upload(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) {
    if (!req.is_multipart_form_data()) {
      reader([](const char*, size_t) { return true; });
      return fail(res, 400, "No file uploaded!");
    }
    IncomingFiles incoming(options.dir);
    std::map<std::string, std::string> fields;
    enum class Into { Nothing, Field, File } into = Into::Nothing;
    std::string field;
    Error failure;
    int failureStatus = 500;  // storing failed; a client's fault says 400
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
                failureStatus = 400;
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
    if (failure) return fail(res, failureStatus, failure.message());
    if (!read) return fail(res, 400, "The upload could not be read!");
    if (incoming.files().empty()) return fail(res, 400, "No file uploaded!");

    common::Upload u;
    u.Type = kUploadKind;
    u.Id = newId();
    u.Expire = fields["expire"].empty() ? kDefaultExpire : fields["expire"];
    if (!validExpire(u.Expire)) return fail(res, 400, "Invalid expire value!");
    u.Description = fields["description"];
    std::string path = options.dir + "/" + u.Id;
    std::vector<std::string> names;
    std::vector<ArchiveMember> members;
    for (const auto& f : incoming.files())
      members.push_back({SafeMemberName(f.sent, names), f.path});
    if (incoming.files().size() == 1) {
      if (::rename(incoming.files()[0].path.c_str(), path.c_str()) != 0) {
        return fail(res, 500, fmt::format("cannot store the upload: {}", std::strerror(errno)));
      }
      incoming.Release();
      u.File = members[0].name;
    } else {
      if (Error err = WriteZip(path, members)) return fail(res, 500, err.message());
      u.File = u.Id + ".zip";
    }
    u.Members = names;
    std::int64_t now = options.now();
    u.Created = stamp(now);
    u.Context = kContext;
    u.Url = base() + "/uploads/" + u.Id + "/file";
    Stored s;
    s.record = u;
    s.path = path;
    s.expiresAt = expiryOf(u.Expire, now);
    put(u.Id, s);
    succeed(res, &s.record, 201);
  }

  void download(httplib::Response& res, const std::string& id) {
    auto s = find(kUploadKind, id);
    if (!s) return notFound(res, kUploadKind, id);
    bool asap = s->record.upload()->Expire == "asap";
    // "asap" means the first download is the last: whoever takes the record gets the file.
    if (asap && !take(kUploadKind, id)) return notFound(res, kUploadKind, id);
    int fd = ::open(s->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (asap) ::unlink(s->path.c_str());
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return fail(res, 500, "The file of this upload is gone!");
    }
    static const RE2 unwanted(R"([^a-zA-Z0-9\-\._])");
    std::string name = common::Untaint(s->record.upload()->File, unwanted).Text;
    if (name.empty() || name == "." || name == "..") name = id;
    res.status = 200;
    res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
    res.set_content_provider(
        static_cast<size_t>(st.st_size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          std::array<char, 64 * 1024> buffer{};
          ssize_t n = ::pread(fd, buffer.data(), std::min(length, buffer.size()),
                              static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buffer.data(), static_cast<size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  }

  std::string logLine(const httplib::Request& req, const httplib::Response& res) const {
    size_t bytes = res.content_length_ > 0 ? res.content_length_ : res.body.size();
    return fmt::format("{} {} {} {} {}", rfc3339(options.now()), req.remote_addr,
                       text::Quote(req.method + " " + req.path), res.status, bytes);
  }

  void routes() {
    using httplib::Request;
    using httplib::Response;
    http.set_pre_routing_handler([this](const Request& req, Response& res) {
      sweep();
      if (options.apikey.empty() || SameKey(bearerKey(req), options.apikey)) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      res.set_header("WWW-Authenticate", "Bearer");
      fail(res, 401, "Invalid or missing API key!");
      return httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      fail(res, res.status, res.status == 404 ? "Not found!" : "Bad request!");
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
      fail(res, 500, "Internal error!");
    });
    if (options.log) {
      http.set_logger(
          [this](const Request& req, const Response& res) { options.log(logLine(req, res)); });
    }
    const std::string id = "/([A-Za-z0-9_-]+)";
    for (auto [kind, collection] : {std::pair{kUploadKind, std::string("/api/v1/uploads")},
                                    std::pair{kFormKind, std::string("/api/v1/forms")}}) {
      http.Get(collection,
               [this, kind](const Request& req, Response& res) { list(req, res, kind); });
      http.Get(collection + id, [this, kind](const Request& req, Response& res) {
        describe(res, kind, req.matches[1]);
      });
      http.Put(collection + id, [this, kind](const Request& req, Response& res) {
        modify(req, res, kind, req.matches[1]);
      });
      http.Delete(collection + id, [this, kind](const Request& req, Response& res) {
        remove(res, kind, req.matches[1]);
      });
    }
    http.Post("/api/v1/uploads",
              [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                upload(req, res, reader);
              });
    http.Get("/api/v1/uploads" + id + "/file",
             [this](const Request& req, Response& res) { download(res, req.matches[1]); });
    http.Post("/api/v1/forms", [this](const Request& req, Response& res) { createForm(req, res); });
  }
};

DevServer::DevServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->routes();
}

DevServer::~DevServer() { Stop(); }

std::expected<int, Error> DevServer::Bind() {
  if (!IsLoopbackHost(impl_->options.host)) {
    return std::unexpected(
        Error(fmt::format("{} is not a loopback address: this server is only for this machine",
                          text::Quote(impl_->options.host))));
  }
  std::string host = impl_->options.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.find(':') != std::string::npos) impl_->http.set_address_family(AF_INET6);
  int port = impl_->options.port;
  if (port == 0) {
    port = impl_->http.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!impl_->http.bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    return std::unexpected(Error(fmt::format("cannot listen on {}:{}: {}", impl_->options.host,
                                             impl_->options.port, std::strerror(errno))));
  }
  impl_->options.host = host;
  impl_->port = port;
  impl_->load();
  return port;
}

void DevServer::Serve() {
  impl_->serving = true;
  if (!impl_->stopping) impl_->http.listen_after_bind();
  impl_->serving = false;
}

void DevServer::Stop() {
  impl_->stopping = true;
  // Serve may have been entered a moment ago and not be listening yet: wait for it briefly, so
  // the stop is not lost.
  for (int i = 0; i < 200 && impl_->serving && !impl_->http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->http.stop();
}

std::string DevServer::BaseUrl() const { return impl_->base(); }

}  // namespace vantor::devserver
