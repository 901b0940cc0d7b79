#include "http/exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "base/ascii.h"
#include "http/dump.h"
#include "http/status.h"
#include "records/answer_reader.h"
#include "text/quote.h"

namespace vantor::http {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A declared Content-Length, -1 when it is missing or not a plain number.
std::int64_t DeclaredLength(std::string_view value) {
  value = Trim(value);
  if (value.empty() || value.size() > 18) return -1;
  std::int64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

// Whether a Content-Range value names exactly the bytes from `offset` to the end of `total`.
bool RangeContinues(std::string_view range, std::int64_t offset, std::int64_t total) {
  range = Trim(range);
  constexpr std::string_view kUnit = "bytes ";
  if (range.size() < kUnit.size() || !text::EqualFold(range.substr(0, kUnit.size()), kUnit))
    return false;
  range.remove_prefix(kUnit.size());
  const std::size_t dash = range.find('-');
  const std::size_t slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  const std::int64_t first = DeclaredLength(range.substr(0, dash));
  const std::int64_t last = DeclaredLength(range.substr(dash + 1, slash - dash - 1));
  const std::int64_t whole = DeclaredLength(range.substr(slash + 1));
  return first == offset && whole == total && last == total - 1;
}

bool AcceptsByteRanges(std::string_view value) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (text::EqualFold(Trim(value.substr(0, comma)), "bytes")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The text of a byte count in messages: "1 GiB", "64 MiB", "5000 bytes".
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB << 10 && bytes % (kMiB << 10) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

size_t ReadHeader(Exchange* ex, const char* data, std::size_t length) {
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer ended, or this is the first one.
    ex->Answer.Headers.clear();
    const std::size_t space = line.find(' ');
    const std::string_view status =
        space == std::string_view::npos ? "" : Trim(line.substr(space + 1));
    ex->Answer.Proto = std::string(line.substr(0, std::min(space, line.size())));
    ex->Answer.StatusCode = std::atoi(std::string(status.substr(0, 3)).c_str());
    if (ex->Answer.Proto.starts_with("HTTP/1")) {
      ex->Answer.Status = std::string(status);
    } else {
      ex->Answer.Status =
          fmt::format("{} {}", ex->Answer.StatusCode, ReasonPhrase(ex->Answer.StatusCode));
    }
    return length;
  }
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty()) {
    if (ex->Answer.StatusCode >= 100 && ex->Answer.StatusCode < 200) return length;
    return ex->StartBody() ? length : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !ex->Answer.Headers.empty()) {
    ex->Answer.Headers.back().second += " " + std::string(trimmed);  // folded continuation
    return length;
  }
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return length;
  ex->Answer.Headers.emplace_back(std::string(trimmed.substr(0, colon)),
                                  std::string(Trim(trimmed.substr(colon + 1))));
  return length;
}

// No exception may unwind through libcurl: running out of memory stops the transfer instead.
template <typename Step>
size_t Guarded(Exchange* ex, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    ex->Failure = vantor::Error("out of memory while reading the answer");
  } catch (const std::exception& e) {
    ex->Failure = vantor::Error(e.what());
  }
  ex->FinalFailure = true;
  return 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  return Guarded(ex, [&] { return ReadHeader(ex, data, length); });
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  return Guarded(ex, [&] { return ex->Receive(std::string_view(data, length)) ? length : 0; });
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->Reader) return 0;
  // The answer is here: no more of the body goes out while the rest of the answer is awaited
  // (the write callback, the progress callback or the connection's end ends the transfer).
  if (ex->Early) return CURL_READFUNC_PAUSE;
  const auto now = ex->Seams->SteadyNow();
  if (!ex->ReadingStarted) {
    ex->ReadingStarted = true;
    ex->Upload.Start(now);
  }
  auto got = ex->Reader(buffer, size * count);
  if (!got) {
    ex->Failure = got.error();
    return CURL_READFUNC_ABORT;
  }
  const auto n = static_cast<std::int64_t>(*got);
  if (ex->Debug && n > 0) {
    ex->Dump(std::string_view(buffer, *got));
    ex->RequestBodyOpen = true;
  }
  ex->Sent += n;
  const bool complete = (ex->BodyLength >= 0 && ex->Sent >= ex->BodyLength) || n == 0;
  if (complete) ex->BodyDone = true;
  ex->Upload.Update(ex->Sent, ex->BodyLength, complete, now);
  return *got;
}

// An early answer without a declared length ends when the connection does, which a server that
// no longer reads the request may never close: once its bytes stop coming for this long, it
// counts as far as it came.
constexpr std::chrono::milliseconds kEarlyAnswerQuiet{1000};

// libcurl calls it at least about once a second, bytes coming or not.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->Early || ex->Expected >= 0 || ex->AnswerInHand || ex->Failure) return 0;
  if (ex->Seams->SteadyNow() - ex->LastArrival < kEarlyAnswerQuiet) return 0;
  ex->AnswerInHand = true;
  return 1;  // ends the transfer
}

// libcurl asks to rewind the body when it must send it again on a new connection.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  // A body that names a new boundary on every opening cannot start again under the old head.
  if (offset != 0 || origin != SEEK_SET || ex->Body == nullptr || ex->Body->ContentType)
    return CURL_SEEKFUNC_CANTSEEK;
  auto reader = ex->Body->Open();
  if (!reader) return CURL_SEEKFUNC_FAIL;
  ex->Reader = std::move(*reader);
  ex->Sent = 0;
  ex->ReadingStarted = false;
  ex->BodyDone = false;
  return CURL_SEEKFUNC_OK;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_HEADER_OUT:
      ex->Dump(MaskSecrets(text));
      break;
    case CURLINFO_HEADER_IN:
      ex->CloseRequestBodyDump();
      ex->Dump(MaskSecrets(text));
      break;
    default:
      // Bodies are dumped by the read and write callbacks: the request body without chunk
      // framing, the answer body after decoding.
      break;
  }
  return 0;
}

}  // namespace

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

void Exchange::Dump(std::string_view bytes) {
  const std::string_view shown = DumpText.Shown(bytes);
  std::ostream& out = *Seams->Out;
  out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  out.flush();
}

void Exchange::CloseRequestBodyDump() {
  if (RequestBodyOpen) Dump("\r\n");
  RequestBodyOpen = false;
}

// Every Content-Length of the answer must give one and the same number (a repeated header or a
// list of equal values is one length); anything else is an invalid answer, since the body's end
// cannot be known.
bool Exchange::CheckLength() {
  std::optional<std::string> first;
  for (const auto& [name, value] : Answer.Headers) {
    if (!text::EqualFold(name, "Content-Length")) continue;
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = Trim(rest.substr(0, comma));
      if (DeclaredLength(item) < 0) {
        Failure = vantor::Error(
            fmt::format("invalid answer: Content-Length {} is not a length", text::Quote(value)));
        FinalFailure = true;
        return false;
      }
      if (!first) {
        first = std::string(item);
      } else if (DeclaredLength(*first) != DeclaredLength(item)) {
        Failure = vantor::Error(fmt::format("invalid answer: Content-Length {} and {} disagree",
                                            text::Quote(*first), text::Quote(item)));
        FinalFailure = true;
        return false;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  Expected = first ? DeclaredLength(*first) : -1;
  return true;
}

// Whether this answer goes on with the body an earlier attempt began: a 206 for exactly the
// asked rest, unencoded and of the same representation. Another 206 fails the attempt (its bytes
// are not the file's start either); every other answer starts the body over.
bool Exchange::ChooseStart(bool& continues) {
  continues = false;
  if (Resume == nullptr || Answer.StatusCode != 206) return true;
  const std::string range = Answer.Header("Content-Range");
  const std::string etag = Answer.Header("ETag");
  const std::string_view coding = Trim(Answer.Header("Content-Encoding"));
  const bool same = !Resume->Etag || etag.empty() || etag == Resume->Validator;
  if (!RangeContinues(range, Resume->Offset, Resume->Total) || !same ||
      !(coding.empty() || text::EqualFold(coding, "identity"))) {
    Failure = vantor::Error(
        fmt::format("invalid answer: 206 with Content-Range {} to a request for bytes {}-{} of {}",
                    text::Quote(range), Resume->Offset, Resume->Total - 1, Resume->Total));
    return false;
  }
  continues = true;
  return true;
}

bool Exchange::StartBody() {
  HeadDone = true;
  const int code = Answer.StatusCode;
  if (!CheckLength()) return false;
  Redirecting = IsRedirect(code) && !Answer.Header("Location").empty();
  Early = static_cast<bool>(Reader) && !BodyDone;
  LastArrival = Seams->SteadyNow();
  bool continues = false;
  if (Sink != nullptr && !Redirecting && !ChooseStart(continues)) return false;
  if (AskedGzip && text::EqualFold(Trim(Answer.Header("Content-Encoding")), "gzip")) {
    Gzip = std::make_unique<GzipDecoder>();
    std::erase_if(Answer.Headers, [](const auto& header) {
      return text::EqualFold(header.first, "Content-Encoding") ||
             text::EqualFold(header.first, "Content-Length");
    });
  }
  // The rest of a body that passed unchanged passes unchanged: no sniffing in its middle.
  Charset = std::make_unique<CharsetDecoder>(continues ? "" : Answer.Header("Content-Type"));
  Download.Start(Seams->SteadyNow());
  // Progress follows the transfer asked for: the body of an error answer is no part of it.
  if (code < 200 || code > 299) Download = ProgressThrottle();
  if (Sink != nullptr && !Redirecting) {
    if (auto err = continues ? Sink->Continue(Resume->Offset) : Sink->Begin()) {
      Failure = err;
      return false;
    }
    SinkOpen = true;
    if (continues) {
      // The bytes already in count as received: progress goes on from there.
      Received = Resume->Offset;
      Expected = Resume->Total;
      Resumable = *Resume;
    } else {
      // A later attempt may ask for the rest of this body when it is stored as it came (the
      // charset decoder is judged when the attempt ends), its length is known and the server
      // names ranges of it by a strong validator.
      const std::string etag = Answer.Header("ETag");
      const std::string modified = Answer.Header("Last-Modified");
      const bool strong = !etag.empty() && !etag.starts_with("W/");
      if (code == 200 && Expected > 0 && !Gzip &&
          AcceptsByteRanges(Answer.Header("Accept-Ranges")) && (strong || !modified.empty())) {
        Resumable = ResumePoint{strong ? etag : modified, strong, Expected, 0};
      }
    }
  }
  if (Early && (Expected == 0 || code == 204 || code == 304)) {
    AnswerInHand = true;  // nothing more to wait for
    return false;
  }
  if (Sink == nullptr && !Redirecting && !Gzip && Expected > 0) {
    // A first piece of room; the declared length is only a hint (see Deliver).
    constexpr std::int64_t kFirstRoom = std::int64_t{1} << 20;
    Answer.Body.Reserve(static_cast<std::size_t>(std::min(Expected, kFirstRoom)) +
                        records::kReadPadding);
  }
  return true;
}

bool Exchange::Deliver(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (Debug) {
    Dump(bytes);
    AnswerBodyDumped = true;
  }
  if (Redirecting) return true;
  if (SinkOpen) {
    if (auto err = Sink->Write(bytes)) {
      Failure = err;
      return false;
    }
  } else {
    if (bytes.size() > BodyLimit - Answer.Body.size()) {
      Failure = vantor::Error(
          fmt::format("answer body too large: vantor holds at most {} of an answer in memory",
                      SizeText(BodyLimit)));
      FinalFailure = true;
      return false;
    }
    // The buffer grows with the bytes that came: at most doubling what is there, and to no more
    // than the declared length while the body keeps to it. Room for the reader's padding
    // (records/answer_reader.h) comes with it, so the body is not copied on its way there.
    const std::size_t need = Answer.Body.size() + bytes.size() + records::kReadPadding;
    if (need > Answer.Body.capacity()) {
      std::size_t room = std::max(need, 2 * Answer.Body.capacity());
      if (Expected > 0 && need <= static_cast<std::size_t>(Expected) + records::kReadPadding) {
        room = std::min(room, static_cast<std::size_t>(Expected) + records::kReadPadding);
      }
      Answer.Body.Reserve(room);
    }
    Answer.Body.Append(bytes);
  }
  return true;
}

bool Exchange::Receive(std::string_view raw) {
  Decoded.clear();
  if (!Gzip && Charset->PassesThrough()) {
    // The common case of a large download: the bytes go on as they came, without a copy.
    if (!Deliver(raw)) return false;
  } else if (Gzip) {
    std::string unzipped;
    if (auto err = Gzip->Feed(raw, unzipped)) {
      Failure = err;
      return false;
    }
    Charset->Feed(unzipped, Decoded);
  } else {
    Charset->Feed(raw, Decoded);
  }
  if (!Decoded.empty() && !Deliver(Decoded)) return false;
  Received += static_cast<std::int64_t>(raw.size());
  LastArrival = Seams->SteadyNow();
  if (!Redirecting) Download.Update(Received, Expected, false, LastArrival);
  if (Early && Expected >= 0 && Received >= Expected) {
    AnswerInHand = true;  // the whole early answer is in: end the transfer that still sends
    return false;
  }
  return true;
}

void Exchange::Finish(bool transfer_ok) {
  if (HeadDone && transfer_ok) {
    Decoded.clear();
    if (Gzip) {
      if (auto err = Gzip->Finish(); err && !Failure) Failure = err;
    }
    if (Charset) Charset->Finish(Decoded);
    if (!Failure) Deliver(Decoded);
    if (!Failure && !Redirecting) Download.Update(Received, Expected, true, Seams->SteadyNow());
  }
  // A failed transfer leaves the sink's body unfinished: the next attempt begins it again, and
  // the owner abandons it when the send fails.
  if (SinkOpen && transfer_ok && !Failure) {
    if (auto err = Sink->End()) Failure = err;
  }
  if (Debug) {
    CloseRequestBodyDump();
    if (AnswerBodyDumped) Dump("\r\n");
    const std::string_view rest = DumpText.Rest();
    Seams->Out->write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
}

void ConnectCallbacks(CURL* h, Exchange& ex, bool with_body) {
  if (with_body) {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (ex.Debug) {
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &ex);
  }
}

}  // namespace vantor::http
