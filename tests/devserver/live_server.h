// A DevServer running in the test process on a free loopback port, with its own folder, a clock
// the test sets, and the log lines kept; plus small helpers to talk to it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/types.h"
#include "server.h"
#include "support/process.h"

namespace vantor::devserver_test {

namespace fs = std::filesystem;

class LiveServer {
 public:
  // `dir`: the folder to keep the files in; by default one of its own, removed at the end.
  explicit LiveServer(std::string apikey = "", fs::path dir = {})
      : path_(dir.empty() ? fs::path(dir_.path()) : std::move(dir)) {
    devserver::ServerOptions options;
    options.Port = 0;
    options.Dir = path_.string();
    options.Apikey = std::move(apikey);
    options.Now = [this] { return Clock.load(); };
    options.Log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    };
    server_ = std::make_unique<devserver::DevServer>(options);
    auto port = server_->Bind();
    EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().message());
    port_ = port.value_or(0);
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~LiveServer() {
    server_->Stop();
    thread_.join();
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  std::atomic<std::int64_t> Clock{1700000000};

  int port() const { return port_; }
  std::string base() const { return server_->BaseUrl(); }
  const fs::path& dir() const { return path_; }
  // The log lines once there are at least `count` of them (or after two seconds): a request's
  // line is written after its answer went out, so the client may see the answer first.
  std::vector<std::string> log(size_t count = 0) {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (log_.size() >= count) return log_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The names in the server's folder (the stored files, and any leftover of an upload).
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  httplib::Client client(const std::string& key = "") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10);
    if (!key.empty()) c.set_bearer_token_auth(key.c_str());
    return c;
  }

 private:
  testsupport::TempDir dir_{"vantor-devtest"};
  fs::path path_;
  std::unique_ptr<devserver::DevServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

struct Answer {
  int Status = 0;
  records::Response Body;
  std::string Raw;
  httplib::Headers Headers;
};

// Sends one request; the body of a GET goes out with its Content-Length, as vantor sends it.
inline Answer Send(httplib::Client& c, const std::string& method, const std::string& path,
                   const std::string& body = "", const std::string& type = "application/json") {
  httplib::Request req;
  req.method = method;
  req.path = path;
  if (!body.empty()) {
    req.body = body;
    req.set_header("Content-Type", type);
    req.set_header("Content-Length", std::to_string(body.size()));
  }
  auto res = c.send(req);
  Answer a;
  if (!res) {
    ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
    return a;
  }
  a.Status = res->status;
  a.Raw = res->body;
  a.Headers = res->headers;
  if (res->get_header_value("Content-Type").starts_with("application/json")) {
    auto decoded = records::DecodeResponse(res->body);
    EXPECT_TRUE(decoded.has_value()) << res->body;
    if (decoded) a.Body = *decoded;
  }
  return a;
}

struct Part {
  std::string Name;
  std::string Content;
  std::string Filename;  // empty: a field part; written between quotes as it stands
};

// A multipart/form-data body of the parts, as vantor writes it.
inline std::string Multipart(const std::vector<Part>& parts, const std::string& boundary) {
  std::string out;
  for (const Part& p : parts) {
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.Name + "\"";
    if (!p.Filename.empty()) {
      out += "; filename=\"" + p.Filename + "\"\r\nContent-Type: application/octet-stream";
    }
    out += "\r\n\r\n" + p.Content + "\r\n";
  }
  return out + "--" + boundary + "--\r\n";
}

inline Answer Upload(httplib::Client& c, const std::vector<Part>& parts) {
  const std::string boundary = "b0undary7e1f";
  return Send(c, "POST", "/api/v1/uploads", Multipart(parts, boundary),
              "multipart/form-data; boundary=" + boundary);
}

// Bytes that are not all text: byte i is (i * 7 + 3) % 251.
inline std::string Generated(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

// A plain TCP connection to the server, for requests no HTTP client would send.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval patience{5, 0};  // a send the server never takes fails instead of hanging the test
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What arrives until the server closes the connection, or until `patience` passes without a
  // byte.
  std::string Receive(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    std::string got;
    char buffer[16384];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace vantor::devserver_test
