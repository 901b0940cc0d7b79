/*
 * Answers HTTP requests in deliberately broken or extreme ways, one chosen fault per server. The
 * constructor starts a RawServer whose handler wraps each connection in a Wire and passes it to
 * Serve, which sends the bytes, pauses or resets as the fault demands. Wire adds the traffic to
 * counters shared with the FaultServer, and AwaitReceived and AwaitSent poll those so a test can
 * act once enough has passed. Large bodies are generated piece by piece and are not held whole.
 */
#include "support/fault_server.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <thread>

#include "support/gzip.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

// The size at which a listing piece is sent, so such pieces run slightly over it. For the slow
// file it is an upper limit instead.
constexpr std::size_t kPiece = 64 * 1024;

// Counts what passes and gives up when the server stops or the peer is gone.
class Wire {
 public:
  // Keeps references only, so the connection and the counters must outlive it.
  Wire(Connection& connection, FaultServer::Counters& counters)
      : connection_(connection), counters_(counters) {}

  // Counted after the complete request is in, head and body together, so Received does not move
  // while a body is still arriving.
  std::optional<RecordedRequest> Request() {
    auto request = connection_.ReadRequest();
    if (request) counters_.Received += request->Head.size() + request->Body.size();
    return request;
  }
  std::optional<std::string> Raw(std::size_t count) {
    auto bytes = connection_.ReadRaw(count);
    if (bytes) counters_.Received += bytes->size();
    return bytes;
  }
  // Counts what goes on the wire, response heads and chunk framing included. A failed send adds
  // nothing, and false tells the caller to give up.
  bool Send(std::string_view bytes) {
    if (!connection_.Send(bytes)) return false;
    counters_.Sent += bytes.size();
    return true;
  }
  Connection& connection() { return connection_; }
  FaultServer::Counters& counters() { return counters_; }

 private:
  Connection& connection_;
  FaultServer::Counters& counters_;
};

// Ends with the blank line, so the body must follow directly. No length is added here: callers
// pass Content-Length or Transfer-Encoding themselves.
std::string Head(int status, std::string_view reason, const Headers& headers) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "Connection: close\r\n\r\n";
  return out;
}

// One gzip member holding 1 MiB of zero bytes: about a kilobyte on the wire.
const std::string& ZeroMember() {
  static const std::string member = Gzip(std::string(1 << 20, '\0'));
  return member;
}

void SendHugeListing(Wire& wire, const FaultOptions& options) {
  std::string piece = R"({"success":true,"code":200,"uploads":[)";
  std::uint64_t total = 0;
  std::uint64_t index = 0;
  // A record count wins over a size. By size, records are added until the flushed and pending body
  // bytes reach Size, so the body ends a little above it. Chunk framing is not counted.
  const auto more = [&] {
    return options.Records > 0 ? index < options.Records : total + piece.size() < options.Size;
  };
  // Chunked: the length is not known in advance and never held.
  if (!wire.Send(Head(200, "OK",
                      {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}})))
    return;
  // The chunk size is in hexadecimal: 65536 bytes are announced as "10000". An empty piece would
  // be sent as a zero-size chunk, which ends the body.
  const auto flush = [&] {
    total += piece.size();
    const bool ok = wire.Send(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece));
    piece.clear();
    return ok;
  };
  while (more()) {
    if (index > 0) piece += ',';
    piece += ListingRecord(index++);
    if (piece.size() >= kPiece && !flush()) return;
  }
  // Also makes sure the last flush has something to send, even when the loop has just emptied the
  // piece.
  piece += "]}";
  if (flush()) wire.Send("0\r\n\r\n");
}

// The body of a listing of `records` records under `key`, made piece by piece.
class ListingBody {
 public:
  // The opening waits in piece_ for the first call of Next. Doubled braces are fmt's way to write
  // a literal one.
  ListingBody(std::uint64_t records, std::string_view key) : records_(records) {
    piece_ = fmt::format(R"({{"success":true,"code":200,"{}":[)", key);
  }
  // The next piece of at least kPiece bytes (the last one may be shorter); empty at the end.
  std::string Next() {
    std::string piece = std::move(piece_);
    // A moved-from string has an unspecified value; clearing it makes later calls start empty.
    piece_.clear();
    if (done_) return piece;
    while (index_ < records_ && piece.size() < kPiece) {
      if (index_ > 0) piece += ',';
      piece += ListingRecord(index_++);
    }
    // Closes the array once, in the call that reaches the last record. With no records the first
    // call returns opening and ending together.
    if (index_ == records_) {
      piece += "]}";
      done_ = true;
    }
    return piece;
  }

 private:
  std::uint64_t records_;
  std::uint64_t index_ = 0;
  std::string piece_;
  bool done_ = false;
};

// Cuts the first Breaks answers off after Threshold body bytes and sends later ones whole. With
// Breaks at 2, the third answer is complete.
void SendBrokenListing(Wire& wire, const FaultOptions& options) {
  const bool broken = wire.counters().Answers++ < options.Breaks;
  Connection& connection = wire.connection();
  Headers headers = {{"Content-Type", "application/json"}};
  if (options.Chunked) {
    headers.emplace_back("Transfer-Encoding", "chunked");
  } else {
    // Runs the generator once just to add up the length. The same count and key give the same
    // bytes again below, so the header matches the full body.
    std::uint64_t total = 0;
    ListingBody measure(options.Records, options.ListKey);
    for (std::string piece; !(piece = measure.Next()).empty();) total += piece.size();
    headers.emplace_back("Content-Length", std::to_string(total));
  }
  if (!wire.Send(Head(200, "OK", headers))) return;
  ListingBody body(options.Records, options.ListKey);
  std::uint64_t sent = 0;
  for (std::string piece; !(piece = body.Next()).empty();) {
    // The cut falls in the piece that reaches Threshold. If 65600 bytes are out and Threshold is
    // 100000, 34400 more follow. A Threshold beyond the body's length cuts nothing.
    const bool last = broken && sent + piece.size() >= options.Threshold;
    const std::string_view part =
        std::string_view(piece).substr(0, last ? options.Threshold - sent : piece.size());
    // A cut chunk still announces its full size, so the peer is left inside a chunk and cannot
    // take the break for a regular end.
    const bool ok =
        options.Chunked
            ? wire.Send(fmt::format("{:x}\r\n{}", piece.size(), part) + (last ? "" : "\r\n"))
            : wire.Send(part);
    if (!ok) return;
    sent += part.size();
    if (last) {
      if (options.Stall) {
        connection.Pause(10min);
      } else {
        // Let the bytes reach the peer before the reset throws away what is still queued.
        connection.Pause(200ms);
        connection.Reset();
      }
      return;
    }
  }
  if (options.Chunked) wire.Send("0\r\n\r\n");
}

// Faults that strike during the request body come first, because reading the whole request would
// be too late for them. The others answer after a complete request.
void Serve(Fault fault, const FaultOptions& options, Wire& wire) {
  Connection& connection = wire.connection();
  if (fault == Fault::kResetInRequestBody || fault == Fault::kSlowReader) {
    // Counts from the first byte of the connection, so the request head is part of Threshold.
    if (!wire.Raw(options.Threshold)) return;
    if (fault == Fault::kResetInRequestBody) {
      connection.Reset();
    } else {
      connection.Pause(10min);  // until the server stops; the peer's sends back up meanwhile
    }
    return;
  }
  const auto request = wire.Request();
  if (!request) return;
  switch (fault) {
    case Fault::kResetAfterHead:
      connection.Reset();
      return;
    case Fault::kResetInAnswer: {
      // The head promises more than is sent: with Threshold at 1000 and no Declared length, it
      // announces 5000 bytes.
      const std::string body(options.Threshold, 'x');
      if (!wire.Send(
              Head(200, "OK",
                   {{"Content-Type", "application/octet-stream"},
                    {"Content-Disposition", "attachment; filename=\"" + options.Filename + "\""},
                    {"Content-Length",
                     std::to_string(options.Declared > 0 ? options.Declared
                                                         : options.Threshold * 4 + 1000)}})))
        return;
      wire.Send(body);
      // Let the bytes reach the peer before the reset throws away what is still queued.
      connection.Pause(200ms);
      connection.Reset();
      return;
    }
    case Fault::kStall:
      // Announces 100 bytes, sends 11 and goes silent with the connection open.
      if (wire.Send(
              Head(200, "OK", {{"Content-Type", "application/json"}, {"Content-Length", "100"}})))
        wire.Send(R"({"success":)");
      connection.Pause(10min);
      return;
    case Fault::kHugeHeader:
      wire.Send(Head(200, "OK",
                     {{"Content-Type", "application/json"},
                      {"X-Padding", std::string(options.Size, 'h')},
                      {"Content-Length", "16"}}) +
                R"({"success":true})");
      return;
    case Fault::kRedirectLoop:
      // Redirects to the target just asked for, so following it leads back here.
      wire.Send(Head(302, "Found", {{"Location", request->Target}, {"Content-Length", "0"}}));
      return;
    case Fault::kRedirectAway:
      // Status 307 has the client repeat the same method and body at the new location.
      wire.Send(Head(307, "Temporary Redirect",
                     {{"Location", options.Location}, {"Content-Length", "0"}}));
      return;
    case Fault::kNotJson: {
      const std::string body = "<html><body>Service moved</body></html>";
      wire.Send(
          Head(200, "OK",
               {{"Content-Type", "text/html"}, {"Content-Length", std::to_string(body.size())}}) +
          body);
      return;
    }
    case Fault::kCorruptGzip: {
      // The last 8 bytes, gzip's checksum and length, stay intact. A deflate stream starting with
      // 0xff names the reserved block type, so decoding fails at once.
      std::string body = Gzip(R"({"success":true,"uploads":[]})");
      // Damage the deflate data behind the 10-byte gzip header.
      for (std::size_t i = 10; i < body.size() - 8; ++i) body[i] = static_cast<char>(0xff);
      wire.Send(Head(200, "OK",
                     {{"Content-Type", "application/json"},
                      {"Content-Encoding", "gzip"},
                      {"Content-Length", std::to_string(body.size())}}) +
                body);
      return;
    }
    case Fault::kGzipBomb: {
      const std::string& member = ZeroMember();
      // Size is the unpacked size, cut to whole MiB with a minimum of one: 1 GiB gives 1024
      // members. Concatenated gzip members unpack as one stream.
      const std::uint64_t members = std::max<std::uint64_t>(1, options.Size >> 20);
      if (!wire.Send(Head(200, "OK",
                          {{"Content-Type", "application/json"},
                           {"Content-Encoding", "gzip"},
                           {"Content-Length", std::to_string(members * member.size())}})))
        return;
      std::string batch;
      for (int i = 0; i < 64; ++i) batch += member;
      for (std::uint64_t sent = 0; sent < members;) {
        // The final round sends just the front of the batch: 100 members go out as 64 and then 36.
        const std::uint64_t n = std::min<std::uint64_t>(64, members - sent);
        if (!wire.Send(std::string_view(batch).substr(0, n * member.size()))) return;
        sent += n;
      }
      return;
    }
    case Fault::kHugeListing:
      SendHugeListing(wire, options);
      return;
    case Fault::kBrokenListing:
      SendBrokenListing(wire, options);
      return;
    case Fault::kSlowFile: {
      if (!wire.Send(
              Head(200, "OK",
                   {{"Content-Type", "application/octet-stream"},
                    {"Content-Disposition", "attachment; filename=\"" + options.Filename + "\""},
                    {"Content-Length", std::to_string(options.Size)}})))
        return;
      const std::string piece(kPiece, 'd');
      for (std::uint64_t sent = 0; sent < options.Size;) {
        const std::uint64_t n = std::min<std::uint64_t>(kPiece, options.Size - sent);
        if (!wire.Send(std::string_view(piece).substr(0, n))) return;
        sent += n;
        // One piece per 50 ms caps the rate at about 1.25 MiB a second, so 1 MiB takes at least
        // 0.8 seconds. A false result ends the transfer early.
        if (!connection.Pause(50ms)) return;
      }
      return;
    }
    // Dealt with before the switch.
    case Fault::kResetInRequestBody:
    case Fault::kSlowReader:
      return;
  }
}

// Looks at the counter before the clock, so a count already reached succeeds even with a limit of
// zero. The steady clock keeps changes of the system time out of the limit.
bool Await(const std::atomic<std::uint64_t>& counter, std::uint64_t bytes,
           std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (counter < bytes) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace

// Depends on the index alone, so a test can rebuild the record it expects: 7 gives id "u0000007"
// and "file-7.txt".
std::string ListingRecord(std::uint64_t index) {
  return fmt::format(
      R"({{"id":"u{:07d}","description":"record number {}","expire":"1d","context":"ctx",)"
      R"("uploaded":"2023-10-01T11:47:23Z","file":"file-{}.txt","url":"http://x/u{:07d}"}})",
      index, index, index, index);
}

FaultServer::FaultServer(Fault fault, FaultOptions options, std::chrono::milliseconds lifetime)
    : counters_(std::make_shared<Counters>()) {
  // The handler holds its own share of the counters, so they stay valid for as long as it exists.
  // The options move into it and serve every connection.
  raw_ = std::make_unique<RawServer>(
      [fault, options = std::move(options), counters = counters_](Connection& connection) {
        Wire wire(connection, *counters);
        Serve(fault, options, wire);
      },
      lifetime);
}

bool FaultServer::AwaitReceived(std::uint64_t bytes, std::chrono::milliseconds limit) const {
  return Await(counters_->Received, bytes, limit);
}

bool FaultServer::AwaitSent(std::uint64_t bytes, std::chrono::milliseconds limit) const {
  return Await(counters_->Sent, bytes, limit);
}

}  // namespace vantor::testing
