/*
 * Sends one HTTP request through libcurl and returns an answer paired with an error. The setters
 * store their values in Impl; Send checks them and loops over Attempt, Attempt follows a redirect
 * chain, and Hop runs one transfer on a fresh handle. During a transfer the callbacks share one
 * Exchange, which collects the headers, decodes the body and passes it to memory or to the output
 * file. Cookies sit in a share owned by Impl, so they carry over between hops and attempts.
 * Settings have to be made before Send, which reads them as they stand.
 */
#include "lib/client/request.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "lib/client/backoff.h"
#include "lib/client/decode.h"
#include "lib/client/dump.h"
#include "lib/client/proxy.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTlsLimit = 10s;
// Least time between two download reports; the last one, made in Exchange::Finish, does not wait
// for it.
constexpr std::chrono::milliseconds kDownloadInterval = 200ms;
constexpr int kMaxRequests = 10;  // per redirect chain

// libcurl's global setup has to precede its other calls and must not run in two threads at once.
// call_once lets the first HttpRequest do it and makes any concurrent one wait until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Returns a view into the given text, so that buffer must outlive the result. Line ends are cut
// only at the back.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// System error texts as sentences inside a message: "connection refused".
std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

// The URL with a password in its user part replaced by "***", so errors can be shown.
std::string StripPassword(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  // The authority ends at the first "/", "?" or "#", so an "@" in a path or query is not taken for
  // the end of a user part.
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // Offsets count from start. For an authority "u:pw@h", at is 4 and colon is 1, which gives
  // "u:***@h". A user part without a colon has no password and is left as it is.
  const std::size_t colon = url.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" +
         std::string(url.substr(start + at));
}

// The scheme as URL parsers read it: letters, digits, "+", "-", "." before the first ":",
// beginning with a letter; empty when there is none.
std::expected<std::string, std::string> SchemeOf(std::string_view url) {
  // "localhost:8080" yields the scheme "localhost", which ParseTarget then refuses as unsupported.
  // "host/x" stops at the slash and yields an empty scheme, which is refused the same way. Only a
  // leading ":" is an error of this function itself.
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return "";
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected("missing protocol scheme");
      return text::AsciiLower(url.substr(0, i));
    }
    return "";
  }
  return "";
}

// The place a URL leads to, used for proxy choice, error texts and the origin check in Attempt.
// Equality works as an origin test because ParseTarget lower-cases scheme and host and fills in
// the default port, so an https URL without a port equals the same one with 443.
struct Target {
  std::string scheme;
  std::string host;  // lower case, without brackets
  long port = 0;
  bool operator==(const Target&) const = default;  // same origin
};

// Send ends at once on kUnparsable only. The other two come up again inside Attempt, where they
// count as a failed attempt and may be retried.
enum class UrlProblem { kUnparsable, kScheme, kNoHost };

struct UrlFailure {
  UrlProblem problem;
  std::string cause;
};

// Refuses control characters first, then schemes other than http and https, and only then lets
// libcurl parse. A missing host can show either as libcurl's own code or as an empty host part,
// and both lead to the same message.
std::expected<Target, UrlFailure> ParseTarget(std::string_view url) {
  for (const char c : url) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::unexpected(
          UrlFailure{UrlProblem::kUnparsable, "net/url: invalid control character in URL"});
    }
  }
  auto scheme = SchemeOf(url);
  if (!scheme) return std::unexpected(UrlFailure{UrlProblem::kUnparsable, scheme.error()});
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected(UrlFailure{UrlProblem::kScheme,
                                      fmt::format("unsupported protocol scheme \"{}\"", *scheme)});
  }
  CurlUrl parsed(curl_url());
  const std::string text(url);
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
  if (code == CURLUE_NO_HOST) {
    return std::unexpected(UrlFailure{UrlProblem::kNoHost, "http: no Host in request URL"});
  }
  if (code != CURLUE_OK) {
    return std::unexpected(
        UrlFailure{UrlProblem::kUnparsable, text::LowerFirst(curl_url_strerror(code))});
  }
  Target target;
  target.scheme = *scheme;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    std::string host = text::AsciiLower(part);
    // libcurl gives an IPv6 host in brackets, which Target leaves out.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    target.host = host;
    curl_free(part);
  }
  if (target.host.empty()) {
    return std::unexpected(UrlFailure{UrlProblem::kNoHost, "http: no Host in request URL"});
  }
  // CURLU_DEFAULT_PORT makes libcurl supply 80 or 443 for a URL without a port, so port stays 0
  // only if this call fails.
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    target.port = std::strtol(part, nullptr, 10);
    curl_free(part);
  }
  return target;
}

// Codes such as 300 and 304 are not in the list, so they end the chain as ordinary answers even if
// they carry a Location header.
bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Creates the missing directories above `path` with mode 0755 (before the umask).
vantor::Error MakeParents(const std::string& path) {
  // The root slash at index 0 is skipped, as it names no directory to create. For "out/x/f" the
  // loop makes "out" and then "out/x"; the part after the last slash is the file and is left
  // alone.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      return vantor::Error(fmt::format("mkdir {}: {}", dir, SystemError(errno)));
    }
    // mkdir reports EEXIST for a plain file as well, so stat tells the two apart and the message
    // names the path part that is in the way.
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return vantor::Error(fmt::format("mkdir {}: {}", dir, SystemError(ENOTDIR)));
    }
  }
  return {};
}

// Wraps bytes as a body that can be opened repeatedly. All readers share one immutable copy, but
// every open starts its own offset at 0, so a retry, a 307 redirect or a rewind by libcurl sends
// the body from the beginning.
BodySource MemorySource(std::string bytes) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  BodySource source;
  source.length = static_cast<std::int64_t>(data->size());
  source.open = [data]() -> std::expected<BodyReader, vantor::Error> {
    auto offset = std::make_shared<std::size_t>(0);
    return BodyReader(
        [data, offset](char* buffer,
                       std::size_t size) -> std::expected<std::size_t, vantor::Error> {
          // At the end the difference is 0, so the reader returns 0, which libcurl takes as the
          // end of the body.
          const std::size_t n = std::min(size, data->size() - *offset);
          std::memcpy(buffer, data->data() + *offset, n);
          *offset += n;
          return n;
        });
  };
  return source;
}

}  // namespace

// Supplies the text that HTTP/2 status lines lack, so that Answer::Status reads "200 OK" there
// too. An unlisted code gives an empty phrase.
std::string ReasonPhrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// Gives the form used in error texts: "DELETE" becomes "Delete". An empty method stays empty.
std::string MethodWord(std::string_view method) {
  std::string word = text::AsciiLower(method);
  if (!word.empty()) word[0] = text::AsciiUpper(word[0]);
  return word;
}

// The first header of that name wins, whatever its case. A missing header and one with an empty
// value both give "", which only HasHeader can tell apart.
std::string Answer::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (text::EqualFold(key, name)) return value;
  }
  return "";
}

bool Answer::HasHeader(std::string_view name) const {
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto& header) { return text::EqualFold(header.first, name); });
}

// All state of a request between its setters and Send. It is reached through a pointer, so moving
// an HttpRequest leaves the Impl, and the address of seams given to the logger, where they are.
struct HttpRequest::Impl {
  // Cookies live here, for this request only: every hop of every attempt gets a fresh easy
  // handle (libcurl 7.88 leaks its cookie-file list on curl_easy_reset), all sharing them.
  ShareHandle share;
  // Declared before log and exchange_limit because members are initialized in order and both of
  // those use it.
  Seams seams = CurrentSeams();
  bool debug = false;
  Logger log{&seams, false};
  std::int64_t max_retries = 0;
  std::chrono::milliseconds exchange_limit = seams.stall_limit;  // of a request held in memory
  // Defaults for the request: Hop leaves one out when headers has an entry of the same name in any
  // case.
  HeaderList common;
  HeaderList headers;
  std::optional<BodySource> body;
  std::string body_type;
  // Set for a body from SetBodyStream. Hop then limits stalls instead of the total time, since a
  // long upload may rightly outlast exchange_limit.
  bool streamed_body = false;
  UploadProgress upload;
  std::chrono::milliseconds upload_interval{0};
  std::string output_file;
  DownloadProgress download;
  // A single entry makes Send return before it touches the network.
  std::vector<vantor::Error> recorded;

  // Outcome of one transfer. An error and redirect_to are not set together, and answer holds
  // whatever arrived even when there is an error.
  struct HopResult {
    Answer answer;
    vantor::Error error;
    std::string redirect_to;  // set when the answer is a redirect to follow
  };

  std::pair<Answer, vantor::Error> Attempt(const std::string& method, const std::string& url);
  HopResult Hop(const std::string& method, const std::string& url, const Target& target,
                bool with_body, bool send_auth, std::chrono::steady_clock::time_point deadline);
};

namespace {

// The state of one libcurl transfer, shared with its callbacks.
struct Exchange {
  HttpRequest::Impl* request = nullptr;
  Answer answer;
  // True only when Hop added Accept-Encoding itself. A caller who sets that header gets the body
  // in the encoding the server sent, not unzipped.
  bool asked_gzip = false;
  bool to_file = false;  // this hop's body goes to the output file (unless it is a redirect)
  bool redirecting = false;
  bool head_done = false;
  std::unique_ptr<GzipDecoder> gzip;
  std::unique_ptr<CharsetDecoder> charset;
  int fd = -1;
  // Buffer reused for each chunk; its content is valid only until the next Receive or Finish.
  std::string decoded;
  // Counts bytes after unzipping and charset conversion, so it can differ from the Content-Length
  // the server sent.
  std::int64_t received = 0;
  std::int64_t received_reported = 0;
  std::chrono::steady_clock::time_point last_download_report;
  // request body
  BodyReader reader;
  std::int64_t body_length = -1;
  std::int64_t sent = 0;
  std::int64_t sent_reported = 0;
  bool reading_started = false;
  std::chrono::steady_clock::time_point last_upload_report;
  // debug dump
  bool request_body_open = false;  // request body bytes dumped, line break still owed
  bool answer_body_dumped = false;
  vantor::Error failure;  // set by a callback that stopped the transfer

  std::ostream& out() const { return *request->seams.out; }

  void Dump(std::string_view bytes) {
    out().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out().flush();
  }

  // Adds the line break owed after a dumped request body. Clearing the flag makes repeated calls
  // harmless, as both OnDebug and Finish call this.
  void CloseRequestBodyDump() {
    if (request_body_open) Dump("\r\n");
    request_body_open = false;
  }

  // Runs at the blank line that ends the final answer's headers, before any body byte, and fixes
  // how the body is treated. Returning false makes OnHeader stop the transfer, with the reason
  // left in failure.
  bool StartBody() {
    head_done = true;
    const int code = answer.StatusCode;
    redirecting = IsRedirect(code) && !answer.Header("Location").empty();
    if (asked_gzip && text::EqualFold(Trim(answer.Header("Content-Encoding")), "gzip")) {
      gzip = std::make_unique<GzipDecoder>();
      // Both headers describe the zipped bytes and would no longer match the body the caller
      // receives.
      std::erase_if(answer.Headers, [](const auto& header) {
        return text::EqualFold(header.first, "Content-Encoding") ||
               text::EqualFold(header.first, "Content-Length");
      });
    }
    charset = std::make_unique<CharsetDecoder>(answer.Header("Content-Type"));
    // Starting the clock here means that the first progress report comes 200 ms into the body at
    // the earliest.
    last_download_report = request->seams.steady_now();
    // A redirect that will be followed does not open the file, so its body neither creates nor
    // truncates it. Any other status does, including an error status, and its body then goes to
    // the file rather than to answer.Body. A retry truncates what an earlier attempt wrote.
    if (to_file && !redirecting) {
      const std::string& path = request->output_file;
      if (auto err = MakeParents(path)) {
        failure = err;
        return false;
      }
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        failure = vantor::Error(fmt::format("open {}: {}", path, SystemError(errno)));
        return false;
      }
    }
    return true;
  }

  // Takes decoded bytes. The dump comes first, so the body of a redirect is still shown in debug
  // output although it is then discarded.
  bool Deliver(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (request->debug) {
      Dump(bytes);
      answer_body_dumped = true;
    }
    if (redirecting) return true;
    if (fd >= 0) {
      while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          failure =
              vantor::Error(fmt::format("write {}: {}", request->output_file, SystemError(errno)));
          return false;
        }
        // write may accept only part of the bytes; the loop continues with what is left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    } else {
      answer.Body.append(bytes);
    }
    return true;
  }

  // Undoes gzip before the charset conversion, since the charset applies to the unzipped text.
  // Both decoders keep state between calls, so a chunk may end inside a character or a compressed
  // block and yield little or no output.
  bool Receive(std::string_view raw) {
    decoded.clear();
    if (gzip) {
      std::string unzipped;
      if (auto err = gzip->Feed(raw, unzipped)) {
        failure = err;
        return false;
      }
      charset->Feed(unzipped, decoded);
    } else {
      charset->Feed(raw, decoded);
    }
    if (!Deliver(decoded)) return false;
    if (!redirecting) {
      received += static_cast<std::int64_t>(decoded.size());
      const auto now = request->seams.steady_now();
      // Reports only when new bytes have arrived and the interval has passed, so a chunk that
      // decodes to nothing causes no repeated report.
      if (request->download && received > received_reported &&
          now - last_download_report >= kDownloadInterval) {
        last_download_report = now;
        received_reported = received;
        request->download(answer, received);
      }
    }
    return true;
  }

  // After the transfer: flush the decoders, close the file, the last progress report.
  void Finish(bool transfer_ok) {
    // The decoders are flushed only after a complete transfer; a broken one already has its error,
    // and a cut gzip stream would merely add a second.
    if (head_done && transfer_ok) {
      decoded.clear();
      if (gzip) {
        if (auto err = gzip->Finish(); err && !failure) failure = err;
      }
      if (charset) charset->Finish(decoded);
      // The flushed tail must be delivered before the close below, as it may belong in the output
      // file.
      if (!failure && Deliver(decoded) && !redirecting) {
        received += static_cast<std::int64_t>(decoded.size());
      }
      // Reports the bytes held back by the interval, so the last report carries the full count.
      // Nothing is sent if that count was already reported or the body was empty.
      if (!failure && !redirecting && request->download && received > received_reported) {
        received_reported = received;
        request->download(answer, received);
      }
    }
    if (fd >= 0) {
      // The file is closed on every path, but a failing close becomes the error only if nothing
      // went wrong earlier.
      if (::close(fd) != 0 && !failure && transfer_ok) {
        failure =
            vantor::Error(fmt::format("close {}: {}", request->output_file, SystemError(errno)));
      }
      fd = -1;
    }
    if (request->debug) {
      CloseRequestBodyDump();
      if (answer_body_dumped) Dump("\r\n");
    }
  }
};

// libcurl calls this once per header line, including status lines and the closing blank line. Any
// return value other than the line's length makes it stop the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer ended, or this is the first one.
    ex->answer.Headers.clear();
    const std::size_t space = line.find(' ');
    const std::string_view status =
        space == std::string_view::npos ? "" : Trim(line.substr(space + 1));
    ex->answer.Proto = std::string(line.substr(0, std::min(space, line.size())));
    // For "HTTP/1.1 404 Not Found" the status text is "404 Not Found", and its first three
    // characters give 404. A line without a status gives 0, which Hop reads as no answer received.
    ex->answer.StatusCode = std::atoi(std::string(status.substr(0, 3)).c_str());
    if (ex->answer.Proto.starts_with("HTTP/1")) {
      ex->answer.Status = std::string(status);
    } else {
      ex->answer.Status =
          fmt::format("{} {}", ex->answer.StatusCode, ReasonPhrase(ex->answer.StatusCode));
    }
    return length;
  }
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty()) {
    // An interim answer such as 100 also ends in a blank line, but the real status line is still
    // to come, so the body must not start yet.
    if (ex->answer.StatusCode >= 100 && ex->answer.StatusCode < 200) return length;
    return ex->StartBody() ? length : 0;
  }
  // Tested before the search for a colon, because a continuation line may contain one and would
  // otherwise be split into a header of its own.
  if ((line.front() == ' ' || line.front() == '\t') && !ex->answer.Headers.empty()) {
    ex->answer.Headers.back().second += " " + std::string(trimmed);  // folded continuation
    return length;
  }
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return length;
  // Split at the first colon only, so a value such as a URL in Location keeps its own colons.
  ex->answer.Headers.emplace_back(std::string(trimmed.substr(0, colon)),
                                  std::string(Trim(trimmed.substr(colon + 1))));
  return length;
}

// Returning 0 for a chunk that was not empty makes libcurl stop the transfer; Receive has stored
// the reason in failure by then.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  return ex->Receive(std::string_view(data, length)) ? length : 0;
}

// Feeds the request body to libcurl, dumping and counting it on the way. Without a reader, as for
// a POST that has no body, it reports the end at once.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->reader) return 0;
  HttpRequest::Impl& request = *ex->request;
  const auto now = request.seams.steady_now();
  if (!ex->reading_started) {
    // The interval counts from the first read, so the time spent connecting does not trigger an
    // early report.
    ex->reading_started = true;
    ex->last_upload_report = now;
  }
  auto got = ex->reader(buffer, size * count);
  if (!got) {
    ex->failure = got.error();
    // Stops the transfer. The code libcurl then returns says only that a callback aborted, so
    // Cause prefers the stored failure.
    return CURL_READFUNC_ABORT;
  }
  const auto n = static_cast<std::int64_t>(*got);
  if (request.debug && n > 0) {
    ex->Dump(std::string_view(buffer, *got));
    ex->request_body_open = true;
  }
  ex->sent += n;
  if (request.upload && ex->sent > ex->sent_reported) {
    // The final report ignores the interval. With a length of 100 and reads of 60 and 40, the
    // second read completes the body and is reported at once. The test for n == 0 serves bodies of
    // unknown length.
    const bool complete = (ex->body_length >= 0 && ex->sent >= ex->body_length) || n == 0;
    if (complete || now - ex->last_upload_report >= request.upload_interval) {
      ex->last_upload_report = now;
      ex->sent_reported = ex->sent;
      request.upload(ex->sent, ex->body_length);
    }
  }
  return *got;
}

// libcurl asks to rewind the body when it must send it again on a new connection.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  // Only a full rewind can be served, since a BodySource can be opened afresh but not entered in
  // the middle.
  if (offset != 0 || origin != SEEK_SET || !ex->request->body) return CURL_SEEKFUNC_CANTSEEK;
  auto reader = ex->request->body->open();
  if (!reader) return CURL_SEEKFUNC_FAIL;
  ex->reader = std::move(*reader);
  // The counters restart with the body, so upload progress may jump back to a smaller number.
  ex->sent = 0;
  ex->sent_reported = 0;
  return CURL_SEEKFUNC_OK;
}

// Prints header blocks only, passed through MaskSecrets so that credentials do not reach the dump.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_HEADER_OUT:
      ex->Dump(MaskSecrets(text));
      break;
    case CURLINFO_HEADER_IN:
      // Answer headers may arrive straight after the request body, so the owed line break is
      // written first.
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

std::chrono::nanoseconds Micros(curl_off_t value) { return std::chrono::microseconds(value); }

// libcurl's times are all counted from the start of the transfer, so each phase is a difference of
// two. With lookup 5, connect 25, tls 65, first byte 100 and total 130 ms, the phases are 5, 20,
// 40, 35 and 30 ms. It must run while the handle is alive.
Trace ReadTrace(CURL* handle, bool got_answer) {
  curl_off_t lookup = 0, connect = 0, tls = 0, first_byte = 0, total = 0;
  curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect);
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tls);
  curl_easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME_T, &first_byte);
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
  char* remote_ip = nullptr;
  char* local_ip = nullptr;
  long remote_port = 0, local_port = 0;
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &remote_ip);
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &remote_port);
  curl_easy_getinfo(handle, CURLINFO_LOCAL_IP, &local_ip);
  curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &local_port);
  Trace trace;
  // Without a connection the differences would mean nothing, so a default Trace is returned. An
  // answer counts as proof of a connection even if the connect time is 0.
  trace.connected = remote_ip != nullptr && *remote_ip != '\0' && (connect > 0 || got_answer);
  if (!trace.connected) return trace;
  // Plain http has no handshake time, so waiting for the first byte is then counted from the TCP
  // connect.
  const curl_off_t ready = tls > 0 ? tls : connect;
  trace.total = Micros(total);
  trace.dns_lookup = Micros(lookup);
  trace.tcp_connect = Micros(std::max<curl_off_t>(0, connect - lookup));
  trace.tls_handshake = tls > 0 ? Micros(tls - connect) : std::chrono::nanoseconds(0);
  trace.first_response = first_byte > 0 ? Micros(std::max<curl_off_t>(0, first_byte - ready))
                                        : std::chrono::nanoseconds(0);
  trace.response = first_byte > 0 ? Micros(std::max<curl_off_t>(0, total - first_byte))
                                  : std::chrono::nanoseconds(0);
  trace.remote_addr = JoinHostPort(remote_ip, remote_port);
  trace.local_addr = JoinHostPort(local_ip != nullptr ? local_ip : "", local_port);
  return trace;
}

// A readable cause for a failed transfer, in the style of system error texts.
std::string Cause(CURLcode code, const char* errbuf, CURL* handle, const Target& target,
                  bool proxied, const Exchange& ex) {
  // A failure stored by a callback comes first: libcurl's own code would only say that a callback
  // stopped the transfer. It also covers errors found by Finish, when the code is still CURLE_OK.
  if (ex.failure) return ex.failure.message();
  long os_error = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  // The error buffer is more specific than the general text of the code, but libcurl may leave it
  // empty.
  const std::string detail = text::LowerFirst(*errbuf != '\0' ? errbuf : curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      // Behind a proxy the refused connection was the one to the proxy, so naming the target host
      // here would mislead.
      if (os_error != 0 && !proxied) {
        return fmt::format("dial tcp {}: connect: {}", JoinHostPort(target.host, target.port),
                           SystemError(static_cast<int>(os_error)));
      }
      return detail;
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("dial tcp: lookup {}: no such host", target.host);
    case CURLE_GOT_NOTHING:
      return "server closed the connection without answering";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_RECV_ERROR:
      if (os_error != 0) return "read: " + SystemError(static_cast<int>(os_error));
      return detail;
    case CURLE_SEND_ERROR:
      if (os_error != 0) return "write: " + SystemError(static_cast<int>(os_error));
      return detail;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: " + detail;
    default:
      return detail;
  }
}

void AddHeader(curl_slist*& list, std::string_view name, std::string_view value) {
  // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
  const std::string line =
      value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
  // curl_slist_append copies the line, so the local string may go. On failure it returns null and
  // leaves the old list valid, which is why list is replaced only on success.
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (grown != nullptr) list = grown;
}

// A header value with a line break or another control character (tab aside) would end the
// header early and start one of the sender's choosing, e.g. from a key with a stray newline.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
    // values would be refused.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool Has(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return text::EqualFold(header.first, name); });
}

}  // namespace

// GlobalInit runs before the first libcurl handle is made. A constructor has no error to return,
// so a failed share stays null and Send reports it.
HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->share.reset(curl_share_init());
  if (impl_->share) curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}
// Defaulted here because Impl is a complete type only in this place. A moved-from request has no
// Impl left and can only be destroyed or assigned to.
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

void HttpRequest::SetDebug(bool debug) {
  impl_->debug = debug;
  // The logger gets its debug flag at construction, so it is replaced rather than switched.
  impl_->log = Logger(&impl_->seams, debug);
}

void HttpRequest::SetRetries(std::int64_t max_retries) { impl_->max_retries = max_retries; }

void HttpRequest::SetTimeLimit(std::chrono::milliseconds limit) { impl_->exchange_limit = limit; }

// Removes earlier entries of the same name in any case, so common holds a name at most once.
void HttpRequest::SetCommonHeader(std::string name, std::string value) {
  std::erase_if(impl_->common,
                [&](const auto& header) { return text::EqualFold(header.first, name); });
  impl_->common.emplace_back(std::move(name), std::move(value));
}

// Replaces the value in place, so the header keeps its position and the spelling of its first
// setting.
void HttpRequest::SetHeader(std::string name, std::string value) {
  for (auto& header : impl_->headers) {
    if (text::EqualFold(header.first, name)) {
      header.second = std::move(value);
      return;
    }
  }
  impl_->headers.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::SetJsonBody(std::string json) {
  SetBody(std::move(json), "application/json; charset=utf-8");
}

// Replaces an earlier body, streamed or not. Clearing streamed_body puts the request back under
// the total time limit.
void HttpRequest::SetBody(std::string bytes, std::string content_type) {
  impl_->body = MemorySource(std::move(bytes));
  impl_->body_type = std::move(content_type);
  impl_->streamed_body = false;
}

void HttpRequest::SetBodyStream(BodySource source, std::string content_type) {
  impl_->body = std::move(source);
  impl_->body_type = std::move(content_type);
  impl_->streamed_body = true;
}

void HttpRequest::SetUploadProgress(UploadProgress progress,
                                    std::chrono::milliseconds min_interval) {
  impl_->upload = std::move(progress);
  impl_->upload_interval = min_interval;
}

void HttpRequest::SetOutputFile(std::string path) { impl_->output_file = std::move(path); }

void HttpRequest::SetDownloadProgress(DownloadProgress progress) {
  impl_->download = std::move(progress);
}

void HttpRequest::RecordError(vantor::Error error) { impl_->recorded.push_back(std::move(error)); }

bool HttpRequest::HasRecordedErrors() const { return !impl_->recorded.empty(); }

const Logger& HttpRequest::Log() const { return impl_->log; }

// Returns the last attempt's answer with its error. Only failed transfers are retried: a 503 that
// arrives whole is an answer without an error and goes straight back to the caller.
std::pair<Answer, vantor::Error> HttpRequest::Send(std::string_view method, std::string_view url) {
  Impl& self = *impl_;
  // Errors recorded while the request was being built are reported together, one per line, and
  // nothing is sent.
  if (!self.recorded.empty()) {
    std::string joined;
    for (const auto& err : self.recorded) {
      if (!joined.empty()) joined += '\n';
      joined += err.message();
    }
    return {Answer{}, vantor::Error(joined)};
  }
  const std::string verb = text::AsciiUpper(method);
  const std::string target(url);
  for (std::int64_t retries = 0;; ++retries) {
    // Problems found before the exchange end the send at once.
    if (auto parsed = ParseTarget(target);
        !parsed && parsed.error().problem == UrlProblem::kUnparsable) {
      return {Answer{},
              vantor::Error(fmt::format("parse {}: {}", text::Quote(StripPassword(target)),
                                        parsed.error().cause))};
    }
    // libcurl writes header values as given, so both lists are checked before anything is sent.
    for (const HeaderList* list : {&self.common, &self.headers}) {
      for (const auto& [name, value] : *list) {
        if (ValidHeaderValue(value)) continue;
        // The value itself stays out of the message: it may be the key.
        return {Answer{}, vantor::Error(fmt::format(
                              "{} {}: invalid header field value for {}", MethodWord(verb),
                              text::Quote(StripPassword(target)), text::Quote(name)))};
      }
    }
    if (!self.share) return {Answer{}, vantor::Error("cannot create an HTTP client")};
    auto [answer, err] = self.Attempt(verb, target);
    // retries counts finished retries: with max_retries 2 there are at most three attempts, and
    // the waits between them use Backoff(1) and Backoff(2).
    if (self.max_retries <= 0 || retries >= self.max_retries || !err) return {answer, err};
    if (self.debug) {
      *self.seams.out << "Retrying endpoint request: " << verb << " " << StripPassword(target)
                      << " " << err.message() << "\n";
      self.seams.out->flush();
    }
    self.seams.sleep(Backoff(retries + 1, self.seams.random_below));
  }
}

// Runs one redirect chain. Each attempt starts again from the original URL, method and body, with
// its own deadline, so nothing but the cookies is left from a failed one.
std::pair<Answer, vantor::Error> HttpRequest::Impl::Attempt(const std::string& method,
                                                            const std::string& url) {
  const std::string word = MethodWord(method);
  const auto fail = [&](const std::string& where, const std::string& cause) {
    return vantor::Error(fmt::format("{} {}: {}", word, text::Quote(StripPassword(where)), cause));
  };
  // One deadline for the whole chain: what one hop uses up is missing for the next. Hop ignores it
  // for streamed transfers.
  const auto deadline = seams.steady_now() + exchange_limit;
  std::optional<Target> origin;
  std::string hop_url = url;
  std::string hop_method = method;
  bool with_body = body.has_value();
  bool send_auth = true;
  Answer last;
  for (int request = 1;; ++request) {
    auto target = ParseTarget(hop_url);
    // If a redirect leads to an unusable URL, last still holds the answer that gave it; on the
    // first hop it is empty.
    if (!target) return {last, fail(hop_url, target.error().cause)};
    if (!origin) origin = *target;
    // The key belongs to the endpoint's own origin; once a redirect leaves it, it stays away.
    if (send_auth && *target != *origin) {
      // Not set back later: when a chain goes from A to B and returns to A, the third hop goes
      // without the header too.
      send_auth = false;
      log.Debug("not sending the Authorization header to another origin: " +
                StripPassword(hop_url));
    }
    HopResult hop = Hop(hop_method, hop_url, *target, with_body, send_auth, deadline);
    if (hop.error) return {std::move(hop.answer), fail(hop_url, hop.error.message())};
    if (hop.redirect_to.empty()) return {std::move(hop.answer), {}};
    // The tenth request may still be made, but if its answer is again a redirect, the chain ends
    // with that answer and an error.
    if (request == kMaxRequests) {
      return {std::move(hop.answer), fail(hop.redirect_to, "stopped after 10 redirects")};
    }
    const int code = hop.answer.StatusCode;
    // A POST or PUT answered by one of these continues as GET, while HEAD stays HEAD. 307 and 308
    // skip this and repeat the method together with the body.
    if ((code == 301 || code == 302 || code == 303) && hop_method != "GET" &&
        hop_method != "HEAD") {
      hop_method = "GET";
    }
    if (code == 301 || code == 302 || code == 303) with_body = false;
    log.Debug(fmt::format("redirect: {} {} ({})", hop_method, StripPassword(hop.redirect_to),
                          hop.answer.Status));
    hop_url = hop.redirect_to;
    last = std::move(hop.answer);
  }
}

// Runs one transfer from a fresh handle to a finished answer: time limits, proxy, headers and body
// are set up first, then libcurl drives the callbacks on ex. The callbacks hold the address of ex,
// so it must stay in place until the transfer is over.
HttpRequest::Impl::HopResult HttpRequest::Impl::Hop(
    const std::string& method, const std::string& url, const Target& target, bool with_body,
    bool send_auth, std::chrono::steady_clock::time_point deadline) {
  HopResult result;
  // Declared before the handle so that they outlive it.
  Exchange ex;
  ex.request = this;
  ex.answer.Url = url;
  ex.to_file = !output_file.empty();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist header_list;
  CurlHandle handle(curl_easy_init());
  if (!handle) {
    result.error = vantor::Error("cannot create an HTTP client");
    return result;
  }
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_SHARE, share.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Sends "." and ".." segments as written instead of letting libcurl resolve them.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would be unsound in a program with
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed in Attempt
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine in memory only
  // With this and the next option every hop opens and closes its own connection, so its timings
  // include a real connect.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is undone by Exchange
  // A proxy answers CONNECT with a status and headers of its own. If OnHeader saw them, it would
  // take that 200 for the final answer and start the body too early.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Time limits. libcurl has no limit for the TLS handshake alone; its connect limit covers the
  // TCP connect and the handshake together, so https gets 10 s for both.
  const bool streamed = streamed_body || !output_file.empty();
  if (streamed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The option takes whole seconds and 0 would switch the check off, so a limit of 500 ms
    // becomes 1 second. The transfer fails when it stays below 1 byte per second for that long.
    const auto stall = std::max<long>(1, static_cast<long>(seams.stall_limit.count() / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(seams.stall_limit.count()));
  } else {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - seams.steady_now());
    // A value of 0 would mean no limit to libcurl, so a used-up deadline has to end the hop here.
    // The message shows 30000 as "30s" and 1500 as "1500ms".
    if (left.count() <= 0) {
      result.error = vantor::Error(fmt::format(
          "timeout: the exchange took longer than {}",
          exchange_limit.count() % 1000 == 0 ? fmt::format("{}s", exchange_limit.count() / 1000)
                                             : fmt::format("{}ms", exchange_limit.count())));
      return result;
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (target.scheme == "https") {
    // Set after the streamed branch on purpose, as it replaces the connect limit made there.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kTlsLimit.count()));
  }

  // An empty proxy text tells libcurl not to look at the environment itself.
  const std::string proxy = ProxyFor(target.scheme, target.host, target.port, seams.getenv);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty())
    log.Debug("using proxy " + StripPassword(proxy) + " for " + StripPassword(url));

  // Headers: the request's own, then the common ones it does not set itself.
  HeaderList merged;
  for (const auto& header : common) {
    if (Has(headers, header.first)) continue;
    if (text::EqualFold(header.first, "Authorization") && !send_auth) continue;
    merged.push_back(header);
  }
  if (!Has(headers, "Accept-Encoding")) {
    // Only a request without its own Accept-Encoding asks for gzip, and asked_gzip then tells
    // StartBody that unzipping is up to Exchange.
    merged.emplace_back("Accept-Encoding", "gzip");
    ex.asked_gzip = true;
  }
  for (const auto& header : headers) {
    // The origin rule covers an Authorization header set on the request itself as well as the
    // common one.
    if (text::EqualFold(header.first, "Authorization") && !send_auth) continue;
    merged.push_back(header);
  }
  // POST, PUT and PATCH use this mode even without a body, so they announce a length of 0.
  const bool body_mode = with_body || method == "POST" || method == "PUT" || method == "PATCH";
  // Tied to with_body, so a redirect that drops the body also drops the type stored with it.
  if (with_body && !body_type.empty() && !Has(merged, "Content-Type")) {
    merged.emplace_back("Content-Type", body_type);
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : merged) AddHeader(list, name, value);
  // Switch off what libcurl would add on its own.
  if (!Has(merged, "Accept")) list = curl_slist_append(list, "Accept:");
  // Otherwise libcurl may add "Expect: 100-continue" to a larger body and hold it back while it
  // waits for the server's consent.
  if (!Has(merged, "Expect")) list = curl_slist_append(list, "Expect:");
  // In POST mode libcurl would otherwise claim a form-encoded type.
  if (body_mode && !Has(merged, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  // libcurl does not copy the list, so header_list owns it until after the handle is gone.
  header_list.reset(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  // Method and body. A body on any method goes through libcurl's POST mode with the method
  // word replaced, so GET requests carry their body and its Content-Length too.
  if (method == "HEAD") {
    // Tells libcurl not to wait for a body, which a HEAD answer lacks even if it states a
    // Content-Length.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (body_mode) {
    std::int64_t length = 0;
    if (with_body) {
      // Opened anew for each hop, so a body repeated after 307 or 308 starts at its first byte.
      auto reader = body->open();
      if (!reader) {
        result.error = reader.error();
        return result;
      }
      ex.reader = std::move(*reader);
      length = body->length;
    }
    ex.body_length = length;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    // POST mode already sends the word POST; any other method keeps the mode and changes only the
    // word.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (debug) {
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &ex);
  }

  const CURLcode code = curl_easy_perform(h);
  // Must come before failure is tested, because flushing the decoders or closing the file can
  // still fail after a good transfer.
  ex.Finish(code == CURLE_OK);
  ex.answer.Timing = ReadTrace(h, ex.answer.StatusCode != 0);
  if (code != CURLE_OK || ex.failure) {
    result.error = vantor::Error(Cause(code, errbuf, h, target, !proxy.empty(), ex));
  } else if (ex.redirecting) {
    char* location = nullptr;
    // libcurl gives the Location already resolved against the current URL, so a relative one
    // becomes absolute. The text belongs to the handle and is copied into redirect_to before the
    // handle goes.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr || *location == '\0') {
      result.error = vantor::Error(fmt::format("failed to parse Location header {}",
                                               text::Quote(ex.answer.Header("Location"))));
    } else {
      result.redirect_to = location;
    }
  }
  // Handed over on failure as well, so the caller can see the status and headers that did arrive.
  result.answer = std::move(ex.answer);
  return result;
}

// Builds the request the operations start from. The key goes in as a common header, and without a
// key no Authorization header is sent.
Request Setup(const cfg::Config& config, std::string_view path) {
  Request request;
  request.R.SetDebug(config.Debug);
  request.R.SetCommonHeader("User-Agent", "vantor-" + cfg::VERSION);
  if (config.Retries > 0) request.R.SetRetries(config.Retries);
  if (!config.Apikey.empty()) request.R.SetCommonHeader("Authorization", "Bearer " + config.Apikey);
  // Endpoint and path are joined as they are, so the path has to bring its own leading slash, as
  // "/forms" does.
  request.Url = config.Endpoint + std::string(path);
  return request;
}

}  // namespace vantor::client
