// Streaming a large answer body into a file: memory must not grow with the body. The benchmark
// reports the process's peak resident size (max_rss_mb) after a 1 GiB download from a loopback
// server in the same process; run it alone (bench_download) so no other case inflates the peak.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "config/config.h"
#include "http/request.h"

namespace {

constexpr std::int64_t kBodyBytes = std::int64_t{1} << 30;

// Serves one connection: reads the request head, then sends `kBodyBytes` of body.
class BodyServer {
 public:
  BodyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BodyServer() {
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    const int connection = ::accept(fd_, nullptr, nullptr);
    if (connection < 0) return;
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(connection, &byte, 1, 0) == 1)
      head += byte;
    const std::string answer_head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(kBodyBytes) + "\r\n\r\n";
    ::send(connection, answer_head.data(), answer_head.size(), MSG_NOSIGNAL);
    const std::string chunk(256 * 1024, 'x');
    for (std::int64_t left = kBodyBytes; left > 0;) {
      const auto n = ::send(connection, chunk.data(),
                            static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size())),
                            MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= n;
    }
    ::close(connection);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

double MaxRssMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BmDownloadToFile(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path();
  double before = 0;
  for (auto _ : state) {
    BodyServer server;
    vantor::config::Config config;
    config.Endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    before = MaxRssMb();
    auto request = vantor::http::Setup(config, "/uploads/big/file");
    vantor::http::TempFileSink sink(dir.string(), "big");
    request.R.SetBodySink(&sink);
    auto [answer, err] = request.R.Send("GET", request.Url);
    if (err || answer.StatusCode != 200 ||
        std::filesystem::file_size(sink.path()) != static_cast<std::uintmax_t>(kBodyBytes)) {
      state.SkipWithError(err ? err.message().c_str() : "short or failed download");
    }
  }  // the sink removes its file
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
  state.counters["max_rss_mb"] = MaxRssMb();
  state.counters["rss_before_mb"] = before;
}
BENCHMARK(BmDownloadToFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
