// The request frame: one prepared HTTP request over libcurl, and Setup.
//
// Setup gives a Request: `R`, the prepared request with the common headers (User-Agent, the
// bearer key), the retry policy and the debug switches, and `Url`, the endpoint text followed
// directly by the API path. The calling operation adds a body or options to `R` and sends it once
// with a method and `Url`; the send runs the whole attempt loop (retries after transport failures
// only, with jittered back-off) and returns the last attempt's answer and error.
//
// Each HttpRequest is a client of its own: its cookie store (a libcurl share) lives as long as
// it does, and every request of a redirect chain and of every attempt runs on a fresh libcurl
// easy handle over a new connection.
//
// Fixed client behaviour: 120 s for the whole exchange (for streamed bodies: 120 s without a byte
// moving), certificates checked against the system roots (or those that CURL_CA_BUNDLE,
// SSL_CERT_FILE and SSL_CERT_DIR name, as for curl and OpenSSL programs), HTTP/2 over TLS when the
// server picks it, proxies from the environment, gzip asked for and undone, declared non-UTF-8 text
// converted to UTF-8, up to ten requests per redirect chain, cookies kept in memory for this
// request only, bodies allowed on GET, a new connection for every request and no "Expect:
// 100-continue". An answer whose Content-Length is not one number (or that gives two different
// ones) is an invalid answer, not retried. A final answer that arrives while the request body is
// still going out stops the sending: it is the answer of the attempt once its body is in (or the
// connection breaks), not a transport failure.
//
// In debug mode the traffic (heads as sent and received, bodies as sent and as decoded) is dumped
// to the seams' output stream while it passes, with the Authorization value masked, and the
// client's diagnostic log goes there too.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error.h"
#include "config/config.h"
#include "http/body.h"
#include "http/seams.h"
#include "http/sink.h"
#include "http/status.h"
#include "http/trace.h"

namespace vantor::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What one send yields.
struct Answer {
  int StatusCode = 0;     // 0 when no response arrived
  std::string Status;     // "404 Not Found": the code, a blank and the reason phrase
  std::string Proto;      // "HTTP/1.1", "HTTP/2"
  HeaderList Headers;     // as received, in order (gzip's Content-Encoding/-Length removed)
  base::ByteBuffer Body;  // the decoded body; empty when it went to a body sink
  std::string Url;        // the URL of the request that got this answer
  Trace Timing;           // the last exchange of the attempt

  bool HasResponse() const { return StatusCode != 0; }
  // The first value of the header, names compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class HttpRequest {
 public:
  HttpRequest();  // a cookie store of its own; the seams current at construction
  ~HttpRequest();
  HttpRequest(HttpRequest&&) noexcept;
  HttpRequest& operator=(HttpRequest&&) noexcept;

  // --- set by Setup ---------------------------------------------------------------------------
  void SetDebug(bool debug);
  // Retries after transport failures; 0 or less: one attempt only.
  void SetRetries(std::int64_t max_retries);
  // A header sent only when the request sets none of that name itself.
  void SetCommonHeader(std::string name, std::string value);

  // --- for the operations ---------------------------------------------------------------------
  // The limit of one attempt's whole exchange in place of 120 s, for a body held in memory (or
  // none); streamed bodies and body sinks keep their stall limit.
  void SetTimeLimit(std::chrono::milliseconds limit);
  // A header of this request; replaces an earlier one of the same name (case-insensitive).
  void SetHeader(std::string name, std::string value);
  // Already encoded JSON text, sent with Content-Type "application/json; charset=utf-8" and its
  // Content-Length.
  void SetJsonBody(std::string json);
  // A body held in memory, sent with its Content-Length; an empty content type sends none.
  void SetBody(std::string bytes, std::string content_type);
  // A streamed body. The 120 s limit then applies to a stall, not to the whole exchange.
  void SetBodyStream(BodySource source, std::string content_type);
  // Progress of a streamed or in-memory body: bytes handed to the connection and the body length
  // (-1 when unknown). Reports follow the ProgressThrottle rule: at most every `min_interval`,
  // plus one when the last byte of a body has been handed over. A body sent again (a retry, a
  // redirect) reports from 0 again.
  void SetUploadProgress(Progress progress, std::chrono::milliseconds min_interval);
  // Streams the body of the final answer (every status) into `sink` instead of the answer's
  // Body: Begin when its head has arrived (on every attempt), Write for each decoded piece, End
  // after the last. A failing sink fails the attempt. The sink is the caller's and must outlive
  // the send. The 120 s limit then applies to a stall, not to the whole exchange.
  //
  // A 200 answer stored as it came (no gzip, no charset conversion), with its length,
  // "Accept-Ranges: bytes" and a validator (a strong ETag, else Last-Modified), can be resumed:
  // when its attempt breaks off after N bytes and a retry is left, the next one asks for
  // "Range: bytes=N-" with "If-Range" and the validator. A 206 whose Content-Range is exactly
  // "bytes N-(total-1)/total" (and whose ETag, if any, is the same) is appended (the sink's
  // Continue) and progress goes on from N; another 206 fails that attempt and the next asks for
  // the whole body; every other answer starts the body over (Begin).
  void SetBodySink(BodySink* sink);
  // Progress of the final answer's body when its status is 2xx: bytes received as they came over
  // the wire (before gzip and charset decoding) and the declared Content-Length (-1 when the answer
  // declares none), so the two always compare. The same rule as the upload's, by default at most
  // every 200 ms, plus one after the last bytes.
  void SetDownloadProgress(Progress progress,
                           std::chrono::milliseconds min_interval = std::chrono::milliseconds(200));
  // Records a failure found while preparing the request (e.g. a file that cannot be opened); the
  // send then fails at once, before any connection, with all recorded texts joined by '\n'.
  void RecordError(vantor::Error error);

  // The client's diagnostic log, for operations that report their own events.
  const Logger& Log() const;

  // Runs the attempt loop: method (any case: "GET", "get") to url.
  std::pair<Answer, vantor::Error> Send(std::string_view method, std::string_view url);

  struct Impl;  // the state behind the handle; defined in request.cpp only

 private:
  std::unique_ptr<Impl> impl_;
};

// A prepared request and the URL it is meant for; used for exactly one send.
struct Request {
  HttpRequest R;
  std::string Url;
};

// Prepares a request to `path` (beginning with a slash) under config.Endpoint. Reads Endpoint,
// Debug, Retries and Apikey. Never fails: problems with the URL surface when it is sent.
Request Setup(const config::Config& config, std::string_view path);

// "Get", "Post", "Delete": the method with only its first letter in capitals, as errors show it.
std::string MethodWord(std::string_view method);

}  // namespace vantor::http
