/*
 * Serves scripted HTTP answers on loopback so that client code can be tested against real sockets.
 * A ServerCore accepts connections on one thread and runs the script on one further thread per
 * connection, handing it a Connection that reads, sends, pauses or resets. HttpServer is such a
 * script: it parses a request, asks the handler for a Reply and sends it serialized, until the
 * client is done. Both loops and waits check the core's stop flag and deadline, so a forgotten
 * server winds down by itself. TlsServer does not use this core; it wraps an httplib server with a
 * self-signed certificate made at start.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/ascii.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

// How long a read waits for the next byte before the connection is given up.
constexpr auto kIdleLimit = 10s;
// Upper bound for one poll or sleep. Waits are cut into such slices so that a stop or an expired
// deadline is noticed within about 20 ms.
constexpr auto kTick = 20ms;

// Strips blanks and tabs from both ends, and carriage returns from the back only. The result is a
// view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

const char* Phrase(int status) {
  // Built once on first use and only read afterwards, so connection threads can share it.
  static const std::map<int, const char*> k_phrases{{200, "OK"},
                                                    {201, "Created"},
                                                    {204, "No Content"},
                                                    {301, "Moved Permanently"},
                                                    {302, "Found"},
                                                    {303, "See Other"},
                                                    {304, "Not Modified"},
                                                    {307, "Temporary Redirect"},
                                                    {308, "Permanent Redirect"},
                                                    {400, "Bad Request"},
                                                    {401, "Unauthorized"},
                                                    {403, "Forbidden"},
                                                    {404, "Not Found"},
                                                    {500, "Internal Server Error"},
                                                    {502, "Bad Gateway"},
                                                    {503, "Service Unavailable"}};
  const auto found = k_phrases.find(status);
  // A status without an entry still gives a well-formed status line, for example "HTTP/1.1 429
  // Status".
  return found == k_phrases.end() ? "Status" : found->second;
}

}  // namespace

// The listening socket, the accept thread and the connection threads of one server.
class ServerCore {
 public:
  // Listens before the accept thread exists, so a client may connect as soon as the constructor
  // returns: the kernel queues it until the first accept. Throws if the socket cannot be set up.
  ServerCore(RawServer::Script script, std::chrono::milliseconds lifetime)
      : script_(std::move(script)), deadline_(std::chrono::steady_clock::now() + lifetime) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    // The bind asked for port 0, so the port really assigned has to be read back from the socket.
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket and the other members at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~ServerCore() { Stop(); }

  // Ends all threads and closes the listening socket. The order matters: once the acceptor is
  // joined, no new worker or descriptor can appear, so the two lists below are complete. Later
  // calls return at once, and a concurrent call waits on stop_mutex_ until the first has finished.
  void Stop() {
    std::lock_guard<std::mutex> stop_lock(stop_mutex_);
    if (stopped_) return;
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    {
      // Shutting the sockets down wakes workers blocked in a read or send. The lock must be
      // released before the joins, since a finishing worker takes the same mutex in Forget and
      // would otherwise deadlock with this thread.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    ::close(listen_fd_);
    stopped_ = true;
  }

  // Also true once the lifetime has run out, without any call to Stop. Threads then leave their
  // loops, but they are joined and the listening socket is closed only in Stop.
  bool stopping() const { return stopping_ || std::chrono::steady_clock::now() > deadline_; }

  void Record(RecordedRequest request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }

  // Must run before the descriptor is closed. Otherwise the system could reuse the number while it
  // is still listed, and Stop would shut down an unrelated socket.
  void Forget(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(open_fds_, fd);
  }

  int port() const { return port_; }
  int connections() const { return accepted_; }
  // Returns a copy taken under the lock, so a test can inspect it while connections go on
  // recording.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (!stopping()) {
      pollfd waiting{listen_fd_, POLLIN, 0};
      // A timeout or an interrupted poll just leads back to the stop check.
      if (::poll(&waiting, 1, static_cast<int>(kTick.count())) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The client may have gone between poll and accept; the loop carries on with the next one.
      if (fd < 0) continue;
      // Connections are numbered from 1 in the order of acceptance.
      const int number = ++accepted_;
      {
        // Listed before the worker starts, so that the worker's Forget finds the entry and Stop
        // can reach the socket.
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.push_back(fd);
      }
      workers_.emplace_back([this, fd, number] {
        // Declared outside the try block, so the socket is closed after the script returns and
        // also after it throws.
        Connection connection(fd, number, this);
        try {
          script_(connection);
        } catch (...) {
          // A failing script must not take the test program down; the test sees the effect.
        }
      });
    }
  }

  RawServer::Script script_;
  std::chrono::steady_clock::time_point deadline_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  bool stopped_ = false;
  std::mutex stop_mutex_;
  mutable std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the accept thread, then by Stop after join
};

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give "", so HasHeader is needed to tell them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (text::EqualFold(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }

// Counts repeated headers separately, which lets a test detect one that was sent twice.
std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(Headers.begin(), Headers.end(),
                    [&](const auto& header) { return text::EqualFold(header.first, name); }));
}

Reply Reply::Json(int status, std::string body) {
  return Reply{status, "", {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

Reply Reply::Text(int status, std::string body, std::string content_type) {
  return Reply{status, "", {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

Reply Reply::Redirect(int status, std::string location) {
  return Reply{status, "", {{"Location", std::move(location)}}, ""};
}

// Builds the complete answer as bytes. With head_only the body is left out but its length is still
// announced, as a HEAD answer needs: a body of "{}" gives "Content-Length: 2" either way.
std::string Reply::Serialize(bool head_only) const {
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\n", Status, Reason.empty() ? Phrase(Status) : Reason);
  bool framed = false;
  for (const auto& [name, value] : Headers) {
    out += fmt::format("{}: {}\r\n", name, value);
    // A reply that brings its own framing header keeps it as written, so a script can announce a
    // length that differs from the body.
    framed = framed || text::EqualFold(name, "Content-Length") ||
             text::EqualFold(name, "Transfer-Encoding");
  }
  if (!framed) out += fmt::format("Content-Length: {}\r\n", Body.size());
  out += "\r\n";
  if (!head_only) out += Body;
  return out;
}

Connection::~Connection() { Close(); }

// Safe to repeat: fd_ becomes -1, which also makes later reads and sends fail instead of touching
// a reused descriptor.
void Connection::Close() {
  if (fd_ < 0) return;
  core_->Forget(fd_);
  ::close(fd_);
  fd_ = -1;
}

void Connection::Reset() {
  if (fd_ < 0) return;
  // Lingering switched on with a timeout of zero makes close drop unsent data and send a TCP reset
  // instead of an orderly end.
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Close();
}

// Waits for at least `count` bytes and returns everything buffered, which may be more. On failure
// the bytes that did arrive stay in buffer_.
std::optional<std::string> Connection::ReadRaw(std::size_t count) {
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(kIdleLimit);
  while (buffer_.size() < count) {
    if (!Fill(idle)) return std::nullopt;
  }
  return std::exchange(buffer_, {});
}

// Reads and discards up to `most` bytes within `span` and returns how many were dropped. Surplus
// stays buffered: with most = 20000 and two full reads of 16384, the second pass drops 3616 and
// leaves 12768.
std::size_t Connection::Drain(std::size_t most, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  std::size_t dropped = 0;
  for (;;) {
    const std::size_t n = std::min(buffer_.size(), most - dropped);
    buffer_.erase(0, n);
    dropped += n;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (dropped >= most || left.count() <= 0 || !Fill(left)) return dropped;
  }
}

// Appends one read of at most 16384 bytes to buffer_. False means that no more can be expected:
// timeout, stop, socket error or the peer's end of stream. Callers loop, because one read may hold
// less than they need.
bool Connection::Fill(std::chrono::milliseconds idle) {
  if (fd_ < 0) return false;
  const auto until = std::chrono::steady_clock::now() + idle;
  while (!core_->stopping() && std::chrono::steady_clock::now() < until) {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(kTick.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// Parses one request from buffer_, reading more as needed. Bytes beyond its end stay buffered for
// the next call, so pipelined requests work. The idle limit applies to each read and not to the
// whole request, so a slow but steady client is not cut off.
std::optional<RecordedRequest> Connection::ReadRequest() {
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(kIdleLimit);
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(idle)) return std::nullopt;
  }
  RecordedRequest request;
  request.Connection = number_;
  request.Head = buffer_.substr(0, head_end + 4);
  buffer_.erase(0, head_end + 4);
  std::string_view head = request.Head;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at 3 and
  // 6, which gives the two characters from 4. A line with fewer than two spaces is rejected.
  if (first == std::string_view::npos || last == first) return std::nullopt;
  request.Method = std::string(line.substr(0, first));
  request.Target = std::string(line.substr(first + 1, last - first - 1));
  request.Version = std::string(line.substr(last + 1));
  head.remove_prefix(line_end + 2);
  // The head still ends with its empty line, so each search finds a line end and the loop stops
  // there. Lines without a colon are skipped.
  while (!head.empty() && !head.starts_with("\r\n")) {
    const std::size_t end = head.find("\r\n");
    const std::string_view field = head.substr(0, end);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      request.Headers.emplace_back(std::string(field.substr(0, colon)),
                                   std::string(Trim(field.substr(colon + 1))));
    }
    head.remove_prefix(end + 2);
  }
  if (text::EqualFold(Trim(request.Header("Transfer-Encoding")), "chunked")) {
    request.Chunked = true;
    for (;;) {
      std::size_t size_end;
      while ((size_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill(idle)) return std::nullopt;
      }
      // The size is hexadecimal, and parsing stops at the first other character, so a chunk
      // extension is ignored. Text that is no number throws, which ends the connection through the
      // worker's catch.
      const std::size_t size = std::stoul(buffer_.substr(0, size_end), nullptr, 16);
      buffer_.erase(0, size_end + 2);
      if (size == 0) {
        // Trailers, if any, end with an empty line.
        std::size_t trailer_end;
        while ((trailer_end = buffer_.find("\r\n")) != 0) {
          if (trailer_end != std::string::npos) {
            buffer_.erase(0, trailer_end + 2);
            continue;
          }
          if (!Fill(idle)) return std::nullopt;
        }
        buffer_.erase(0, 2);
        break;
      }
      // The chunk's data is followed by a line end that does not belong to the body. For
      // "5\r\nhello\r\n" this waits for 7 bytes, keeps 5 and erases 7.
      while (buffer_.size() < size + 2) {
        if (!Fill(idle)) return std::nullopt;
      }
      request.Body += buffer_.substr(0, size);
      buffer_.erase(0, size + 2);
    }
  } else if (request.HasHeader("Content-Length")) {
    const std::size_t length = std::stoul(request.Header("Content-Length"));
    while (buffer_.size() < length) {
      if (!Fill(idle)) return std::nullopt;
    }
    request.Body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  }
  // Reached only with a complete body, and before any answer goes out, so a client that has its
  // answer can rely on the request being recorded.
  core_->Record(request);
  return request;
}

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0 || core_->stopping()) return false;
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error; the default signal would end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns true after the full span and false when the server stopped first, so a script can give
// up early.
bool Connection::Pause(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    if (core_->stopping()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(kTick, until - std::chrono::steady_clock::now()));
  }
  return true;
}

RawServer::RawServer(Script script, std::chrono::milliseconds lifetime)
    : core_(std::make_unique<ServerCore>(std::move(script), lifetime)) {}
// Joins the threads while core_ is still intact, since running scripts use it through their
// Connection.
RawServer::~RawServer() { core_->Stop(); }
int RawServer::port() const { return core_->port(); }
std::string RawServer::url() const { return fmt::format("http://127.0.0.1:{}", core_->port()); }
int RawServer::connections() const { return core_->connections(); }
std::vector<RecordedRequest> RawServer::requests() const { return core_->requests(); }
void RawServer::Stop() { core_->Stop(); }

// Answers requests on one connection until reading or sending fails or the client asks to close.
// The handler runs on the connection threads, possibly several at once, so any state it shares
// needs its own synchronization.
RawServer::Script HttpServer::Serve(Handler handler) {
  return [handler = std::move(handler)](Connection& connection) {
    while (auto request = connection.ReadRequest()) {
      const Reply reply = handler(*request);
      if (!connection.Send(reply.Serialize(request->Method == "HEAD"))) return;
      if (text::EqualFold(request->Header("Connection"), "close")) return;
    }
  };
}

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds lifetime)
    : raw_(Serve(std::move(handler)), lifetime) {}

// Hands out the replies in order of arrival across all connections and then repeats the last: two
// replies are used as 0, 1, 1, 1. The counter sits behind a shared pointer because the script must
// be copyable and an atomic is not.
HttpServer::HttpServer(std::vector<Reply> replies, std::chrono::milliseconds lifetime)
    : raw_(Serve([replies = std::move(replies),
                  next = std::make_shared<std::atomic<std::size_t>>(0)](const RecordedRequest&) {
             // With an empty list the subtraction wraps to the largest value; the index is then
             // not used, because the next line answers 500.
             const std::size_t index = std::min(next->fetch_add(1), replies.size() - 1);
             return replies.empty() ? Reply::Text(500, "no reply scripted") : replies[index];
           }),
           lifetime) {}

// Lives on the heap, so the references that the threads and the request callback hold stay valid
// after the constructor returns.
struct TlsServer::Impl {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> Cert{nullptr, X509_free};
  std::unique_ptr<httplib::SSLServer> Server;
  int Port = 0;
  std::atomic<int> Requests{0};
  std::atomic<bool> ListeningDone{false};
  std::thread Listener;
  std::thread Watchdog;
  std::mutex Mutex;
  std::condition_variable StopRequested;
  bool Stopping = false;
};

TlsServer::TlsServer(HttpServer::Handler handler, std::chrono::milliseconds lifetime)
    : impl_(std::make_unique<Impl>()) {
  Impl& self = *impl_;
  self.Key.reset(EVP_EC_gen("P-256"));
  self.Cert.reset(X509_new());
  if (!self.Key || !self.Cert) throw std::runtime_error("cannot make a test certificate");
  X509* cert = self.Cert.get();
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one hour ago until one hour ahead, so a slightly different clock does not matter.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate self-signed; a client has to
  // trust it explicitly or skip verification.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, self.Key.get());
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(cert, self.Key.get(), EVP_sha256());
  self.Server = std::make_unique<httplib::SSLServer>(cert, self.Key.get());
  // Translates between httplib's types and those of the handler. Head, Version and Chunked are not
  // filled in here, and requests are counted but not kept.
  const auto serve = [&self, handler](const httplib::Request& request,
                                      httplib::Response& response) {
    ++self.Requests;
    RecordedRequest recorded;
    recorded.Method = request.method;
    recorded.Target = request.target;
    recorded.Body = request.body;
    for (const auto& [key, value] : request.headers) recorded.Headers.emplace_back(key, value);
    const Reply reply = handler(recorded);
    response.status = reply.Status;
    for (const auto& [key, value] : reply.Headers) response.set_header(key, value);
    response.body = reply.Body;
  };
  self.Server->Get(".*", serve);
  self.Server->Post(".*", serve);
  self.Server->Put(".*", serve);
  self.Server->Delete(".*", serve);
  // Binding happens before the listener thread starts, so the port is known when the constructor
  // returns.
  self.Port = self.Server->bind_to_any_port("127.0.0.1");
  if (self.Port <= 0) throw std::runtime_error("bind on 127.0.0.1 failed");
  self.Listener = std::thread([&self] {
    self.Server->listen_after_bind();
    // Tells the watchdog that listening has ended, even if it never got going; without it the
    // watchdog could wait forever for a running server.
    self.ListeningDone = true;
  });
  // The one place that stops the server, either on request or when the lifetime is over. The
  // predicate covers a Stop that came before the wait began as well as spurious wakeups.
  self.Watchdog = std::thread([&self, lifetime] {
    {
      std::unique_lock<std::mutex> lock(self.Mutex);
      self.StopRequested.wait_for(lock, lifetime, [&self] { return self.Stopping; });
    }
    // stop() does nothing until the listener runs, so wait for it to start (or to have ended).
    while (!self.Server->is_running() && !self.ListeningDone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    self.Server->stop();
  });
}

TlsServer::~TlsServer() { Stop(); }

// The flag is set under the mutex so that the watchdog cannot miss the notification between its
// check and its wait. The watchdog is joined first, because its stop() call is what lets the
// listener return. Later calls find nothing joinable and do nothing more.
void TlsServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->Mutex);
    impl_->Stopping = true;
  }
  impl_->StopRequested.notify_all();
  if (impl_->Watchdog.joinable()) impl_->Watchdog.join();
  if (impl_->Listener.joinable()) impl_->Listener.join();
}

int TlsServer::port() const { return impl_->Port; }
std::string TlsServer::url() const { return fmt::format("https://127.0.0.1:{}", impl_->Port); }
int TlsServer::requests() const { return impl_->Requests; }

}  // namespace vantor::testing
