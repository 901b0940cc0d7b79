// One libcurl transfer: the state its callbacks share, and the callbacks themselves.
//
// The request frame fills in an Exchange for every hop, points libcurl's callbacks at it and
// reads the answer (or the failure a callback recorded) from it when the transfer is over.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/body.h"
#include "http/decode.h"
#include "http/dump.h"
#include "http/request.h"
#include "http/seams.h"
#include "http/sink.h"

namespace vantor::http {

// Where a broken download may go on: the validator of the answer whose body the sink holds
// (an ETag, else Last-Modified), the body's whole length, and how many of its bytes are in.
struct ResumePoint {
  std::string Validator;
  bool Etag = false;
  std::int64_t Total = -1;
  std::int64_t Offset = 0;
};

struct Exchange {
  // --- lent by the request for this hop --------------------------------------------------------
  const http::Seams* Seams = nullptr;
  bool Debug = false;
  bool AskedGzip = false;
  const BodySource* Body = nullptr;  // reopened when libcurl rewinds; null without a body
  BodySink* Sink = nullptr;          // where the answer body goes; null: into answer.Body
  ProgressThrottle Upload;
  ProgressThrottle Download;
  const ResumePoint* Resume = nullptr;  // this hop asks for the rest of the sink's body

  // --- the outcome ---------------------------------------------------------------------------
  http::Answer Answer;
  bool Redirecting = false;   // a redirect with a Location: its body is dropped
  vantor::Error Failure;      // set by a callback that stopped the transfer
  bool FinalFailure = false;  // the failure would recur on every attempt: no retry
  // The final answer's head came while the request body was still being sent: sending stops,
  // and the answer counts as it stands once its body is in (or the connection breaks).
  bool Early = false;
  bool AnswerInHand = false;  // that answer is complete: the transfer was stopped for it
  std::chrono::steady_clock::time_point LastArrival;  // of the early answer's last bytes
  std::optional<ResumePoint> Resumable;  // this answer's body could be resumed by a later attempt

  // --- request body --------------------------------------------------------------------------
  BodyReader Reader;
  std::int64_t BodyLength = -1;
  std::int64_t Sent = 0;
  bool ReadingStarted = false;
  bool BodyDone = false;  // the reader gave the body's last byte

  // --- answer body ---------------------------------------------------------------------------
  bool HeadDone = false;
  std::unique_ptr<GzipDecoder> Gzip;
  std::unique_ptr<CharsetDecoder> Charset;
  std::string Decoded;
  std::size_t BodyLimit = kBodyLimit;  // of a body held in memory
  bool SinkOpen = false;               // Begin was called on the sink for this answer
  std::int64_t Received = 0;           // body bytes as they came over the wire
  std::int64_t Expected = -1;          // the declared Content-Length of those bytes

  // --- debug dump ----------------------------------------------------------------------------
  bool RequestBodyOpen = false;  // request body bytes dumped, line break still owed
  bool AnswerBodyDumped = false;
  http::DumpText DumpText;  // every dump is written through it

  // After the transfer: flush the decoders, end the sink's body, the last progress report.
  void Finish(bool transfer_ok);

  // Internal steps of the callbacks.
  void Dump(std::string_view bytes);
  void CloseRequestBodyDump();
  bool StartBody();
  bool CheckLength();
  bool ChooseStart(bool& continues);
  bool Deliver(std::string_view bytes);
  bool Receive(std::string_view raw);
};

// Sets the header, write, read, seek and (in debug mode) debug callbacks of `handle` to `ex`.
void ConnectCallbacks(CURL* handle, Exchange& ex, bool with_body);

// True for the status codes that redirect when a Location comes with them.
bool IsRedirect(int code);

}  // namespace vantor::http
