// A loopback server that misbehaves in one chosen way, for the fault matrix of the end-to-end
// tests: resets, stalls, oversized heads and bodies, redirect loops, broken gzip.
//
// It is a RawServer underneath (127.0.0.1, a port the system picks, stops by itself), so it
// records the requests it read completely and counts the bytes that went each way. Big bodies are
// made while they are sent and never held whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace vantor::testing {

enum class Fault {
  kResetAfterHead,      // reads the request, then resets the connection without a word
  kResetInRequestBody,  // resets once `threshold` bytes of the request have arrived
  kResetInAnswer,       // sends the head and `threshold` bytes of a longer promised body, resets
  kStall,               // sends the head and a few body bytes, then stays silent
  kHugeHeader,          // a 200 answer with one header line of `size` bytes
  kRedirectLoop,        // every answer redirects to the path that was asked for
  kRedirectAway,        // every answer redirects to `location`
  kNotJson,             // a 200 answer with an HTML body
  kCorruptGzip,         // a 200 answer marked gzip whose body is not gzip
  kGzipBomb,            // a 200 gzip answer whose members inflate to `size` zero bytes
  kHugeListing,         // a 200 JSON listing of at least `size` bytes (`records` records)
  kSlowReader,          // reads `threshold` bytes of the request, then stops reading
  kSlowFile,            // a 200 file answer of `size` bytes, sent in slow pieces
  // A 200 JSON listing of `records` records under the key `listKey`, with a Content-Length (or
  // chunked, with `chunked`). On each of the first `breaks` connections the body breaks off after
  // `threshold` of its bytes: the connection is reset (or, with `stall`, stays silent); the
  // connections after them get it whole.
  kBrokenListing,
};

struct FaultOptions {
  std::uint64_t Size = 0;
  std::uint64_t Records = 0;  // kHugeListing: records to send (0: as many as `size` needs)
  std::uint64_t Threshold = 0;
  std::uint64_t Declared = 0;  // kResetInAnswer: the Content-Length (0: more than is sent)
  std::string ListKey = "uploads";
  bool Chunked = false;
  int Breaks = 1;
  bool Stall = false;
  std::string Location;               // kRedirectAway
  std::string Filename = "file.bin";  // file answers: the name in Content-Disposition

  FaultOptions& WithSize(std::uint64_t value) { return Size = value, *this; }
  FaultOptions& WithRecords(std::uint64_t value) { return Records = value, *this; }
  FaultOptions& WithThreshold(std::uint64_t value) { return Threshold = value, *this; }
  FaultOptions& WithLocation(std::string value) { return Location = std::move(value), *this; }
  FaultOptions& WithFilename(std::string value) { return Filename = std::move(value), *this; }
  FaultOptions& WithDeclared(std::uint64_t value) { return Declared = value, *this; }
  FaultOptions& WithListKey(std::string value) { return ListKey = std::move(value), *this; }
  FaultOptions& WithChunked(bool value) { return Chunked = value, *this; }
  FaultOptions& WithBreaks(int value) { return Breaks = value, *this; }
  FaultOptions& WithStall(bool value) { return Stall = value, *this; }
};

class FaultServer {
 public:
  explicit FaultServer(Fault fault, FaultOptions options = {},
                       std::chrono::milliseconds lifetime = std::chrono::seconds(120));

  int port() const { return raw_->port(); }
  std::string url() const { return raw_->url(); }  // "http://127.0.0.1:PORT"
  int connections() const { return raw_->connections(); }
  std::vector<RecordedRequest> requests() const { return raw_->requests(); }
  // Raw bytes read from and written to all connections so far.
  std::uint64_t received() const { return counters_->Received; }
  std::uint64_t sent() const { return counters_->Sent; }
  // Blocks until `bytes` have been received (or sent), up to `limit`; false when they were not.
  bool AwaitReceived(std::uint64_t bytes, std::chrono::milliseconds limit) const;
  bool AwaitSent(std::uint64_t bytes, std::chrono::milliseconds limit) const;
  void Stop() { raw_->Stop(); }

  struct Counters {
    std::atomic<std::uint64_t> Received{0};
    std::atomic<std::uint64_t> Sent{0};
    std::atomic<int> Answers{0};  // answers begun
  };

 private:
  std::shared_ptr<Counters> counters_;
  std::unique_ptr<RawServer> raw_;
};

// A JSON listing record of the upload kind with a fixed shape, numbered `index`.
std::string ListingRecord(std::uint64_t index);

}  // namespace vantor::testing
