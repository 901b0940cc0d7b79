// Loopback HTTP servers for tests: a scripted HTTP/1.1 server that records what it is sent, and
// a raw socket server whose script controls every byte of each connection.
//
// Both listen on 127.0.0.1 at a port the system picks, serve on their own threads from
// construction on (so a test may run the built program as a child process meanwhile), and stop
// by themselves: at destruction, on Stop(), or when their lifetime runs out, whichever comes
// first. Requests are parsed here rather than with cpp-httplib because its server does not read
// bodies sent with GET, and the API relies on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string Method;
  std::string Target;        // as in the request line: "/api//uploads", or absolute through a proxy
  std::string Version;       // "HTTP/1.1"
  testing::Headers Headers;  // in the order received
  std::string Body;          // chunked framing removed
  bool Chunked = false;
  std::string Head;    // request line and header lines exactly as received, blank line included
  int Connection = 0;  // number of the connection it came on, from 1

  // First value of the header, names compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::size_t HeaderCount(std::string_view name) const;
};

// An answer of the scripted server. Content-Length is added from the body unless a header
// Content-Length or Transfer-Encoding is given.
struct Reply {
  int Status = 200;
  std::string Reason;  // empty: the usual phrase for the status
  testing::Headers Headers;
  std::string Body;

  static Reply Json(int status, std::string body);
  static Reply Text(int status, std::string body,
                    std::string content_type = "text/plain; charset=utf-8");
  static Reply Redirect(int status, std::string location);
  // The reply as bytes on the wire (for a HEAD request the body is left out).
  std::string Serialize(bool head_only = false) const;
};

class ServerCore;

// One accepted connection, handed to a raw server's script.
class Connection {
 public:
  // Reads one request (body included); nullopt when the peer closed, the read timed out, the
  // server is stopping, or the bytes are not HTTP.
  std::optional<RecordedRequest> ReadRequest();
  // Writes all bytes; false when the peer is gone.
  bool Send(std::string_view bytes);
  bool SendReply(const Reply& reply) { return Send(reply.Serialize()); }
  // Waits, returning early when the server stops; false in that case.
  bool Pause(std::chrono::milliseconds span);
  // Closes the connection now (a dropped connection).
  void Close();
  // Closes the connection with a reset (RST) instead of an orderly close.
  void Reset();
  // Reads until at least `count` raw bytes are buffered, then hands them all over; nullopt when
  // the peer closed, the read timed out or the server is stopping first.
  std::optional<std::string> ReadRaw(std::size_t count);
  // Reads and drops bytes (the buffered ones first) until `most` are gone, the peer closed or
  // `span` passed; how many were dropped.
  std::size_t Drain(std::size_t most, std::chrono::milliseconds span);
  int number() const { return number_; }

  Connection(int fd, int number, ServerCore* core) : fd_(fd), number_(number), core_(core) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  bool Fill(std::chrono::milliseconds idle);
  int fd_;
  int number_;
  ServerCore* core_;
  std::string buffer_;
};

class RawServer {
 public:
  using Script = std::function<void(Connection&)>;
  // Runs `script` for every accepted connection, each on its own thread; the connection is
  // closed when the script returns.
  explicit RawServer(Script script, std::chrono::milliseconds lifetime = std::chrono::seconds(60));
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const;
  std::string url() const;                        // "http://127.0.0.1:PORT"
  int connections() const;                        // accepted so far
  std::vector<RecordedRequest> requests() const;  // read by scripts so far, in order
  void Stop();

 private:
  std::unique_ptr<ServerCore> core_;
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  // Answers every request with handler(request), keeping connections open while the client does.
  explicit HttpServer(Handler handler,
                      std::chrono::milliseconds lifetime = std::chrono::seconds(60));
  // Answers the requests with these replies in turn; the last one repeats.
  explicit HttpServer(std::vector<Reply> replies,
                      std::chrono::milliseconds lifetime = std::chrono::seconds(60));

  int port() const { return raw_.port(); }
  std::string url() const { return raw_.url(); }
  int connections() const { return raw_.connections(); }
  std::vector<RecordedRequest> requests() const { return raw_.requests(); }
  void Stop() { raw_.Stop(); }

 private:
  static RawServer::Script Serve(Handler handler);
  RawServer raw_;
};

// An HTTPS server (cpp-httplib) with a self-signed certificate for 127.0.0.1 made at start, so
// clients that verify certificates against the system roots must refuse it. Counts the requests
// that got through to it.
class TlsServer {
 public:
  explicit TlsServer(HttpServer::Handler handler,
                     std::chrono::milliseconds lifetime = std::chrono::seconds(60));
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const;
  std::string url() const;  // "https://127.0.0.1:PORT"
  int requests() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::testing
