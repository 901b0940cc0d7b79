#include "http/request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "base/ascii.h"
#include "http/backoff.h"
#include "http/exchange.h"
#include "http/proxy.h"
#include "http/url.h"
#include "text/quote.h"

namespace vantor::http {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDownloadInterval = 200ms;
constexpr std::chrono::milliseconds kTlsLimit = 10s;
constexpr int kMaxRequests = 10;  // per redirect chain
constexpr long kSinkBufferSize = 64 * 1024;
constexpr long kAnswerBufferSize = 512 * 1024;
constexpr long kUploadBufferSize = 512 * 1024;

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

// System error texts as sentences inside a message: "connection refused".
std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

}  // namespace

std::string MethodWord(std::string_view method) {
  std::string word = text::AsciiLower(method);
  if (!word.empty()) word[0] = text::AsciiUpper(word[0]);
  return word;
}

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

struct HttpRequest::Impl {
  // Cookies live here, for this request only: every hop of every attempt gets a fresh easy
  // handle (libcurl 7.88 leaks its cookie-file list on curl_easy_reset), all sharing them.
  ShareHandle share;
  Seams seams = CurrentSeams();
  bool debug = false;
  Logger log{&seams, false};
  std::int64_t max_retries = 0;
  std::chrono::milliseconds exchange_limit = seams.stall_limit;  // of a request held in memory
  HeaderList common;
  HeaderList headers;
  std::optional<BodySource> body;
  std::string body_type;
  bool streamed_body = false;
  Progress upload;
  std::chrono::milliseconds upload_interval{0};
  BodySink* sink = nullptr;
  Progress download;
  std::chrono::milliseconds download_interval = kDownloadInterval;
  std::vector<vantor::Error> recorded;
  bool final_failure = false;  // the last attempt failed in a way that retrying cannot mend
  // A download broken off after part of its body: where the next attempt asks to go on from,
  // and what the last attempt's answer offered for that.
  std::optional<ResumePoint> resume;
  std::optional<ResumePoint> resumable;

  struct HopResult {
    Answer answer;
    vantor::Error error;
    std::string redirect_to;  // set when the answer is a redirect to follow
  };

  std::pair<Answer, vantor::Error> Attempt(const std::string& method, const std::string& url,
                                           const std::expected<Target, UrlFailure>& parsed);
  HopResult Hop(const std::string& method, const std::string& url, const Target& target,
                bool with_body, bool send_auth, std::chrono::steady_clock::time_point deadline);
};

namespace {

std::chrono::nanoseconds Micros(curl_off_t value) { return std::chrono::microseconds(value); }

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
  trace.connected = remote_ip != nullptr && *remote_ip != '\0' && (connect > 0 || got_answer);
  if (!trace.connected) return trace;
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
  if (ex.failure) return ex.failure.message();
  long os_error = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  const std::string detail = text::LowerFirst(*errbuf != '\0' ? errbuf : curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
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
    case CURLE_OUT_OF_MEMORY:
      // What libcurl reports for a header line past its buffer, before the body begins.
      if (!ex.head_done) {
        return fmt::format("too large response header: a header line over {} bytes",
                           CURL_MAX_HTTP_HEADER);
      }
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
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (grown != nullptr) list = grown;
}

// A header value with a line break or another control character (tab aside) would end the
// header early and start one of the sender's choosing, e.g. from a key with a stray newline.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool Has(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return text::EqualFold(header.first, name); });
}

// The certificates to trust, chosen by the variables that curl and OpenSSL programs read:
// CURL_CA_BUNDLE names a bundle file; without it, SSL_CERT_FILE names a bundle file and
// SSL_CERT_DIR a directory of certificates under their hashed names. What no variable names
// stays the system's default; a variable set to empty text counts as unset.
void ChooseTrustedCertificates(CURL* h, const Seams& seams, const Logger& log) {
  const auto named = [&](const char* name) -> std::optional<std::string> {
    auto value = seams.getenv(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  std::optional<std::string> file = named("CURL_CA_BUNDLE");
  std::optional<std::string> dir;
  if (!file) {
    file = named("SSL_CERT_FILE");
    dir = named("SSL_CERT_DIR");
  }
  if (file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, file->c_str());
    log.Debug("trusting the certificates in " + *file);
  }
  if (dir) {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir->c_str());
    log.Debug("trusting the certificates in the directory " + *dir);
  }
}

}  // namespace

HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->share.reset(curl_share_init());
  if (impl_->share) curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

void HttpRequest::SetDebug(bool debug) {
  impl_->debug = debug;
  impl_->log = Logger(&impl_->seams, debug);
}

void HttpRequest::SetRetries(std::int64_t max_retries) { impl_->max_retries = max_retries; }

void HttpRequest::SetTimeLimit(std::chrono::milliseconds limit) { impl_->exchange_limit = limit; }

void HttpRequest::SetCommonHeader(std::string name, std::string value) {
  std::erase_if(impl_->common,
                [&](const auto& header) { return text::EqualFold(header.first, name); });
  impl_->common.emplace_back(std::move(name), std::move(value));
}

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

void HttpRequest::SetUploadProgress(Progress progress, std::chrono::milliseconds min_interval) {
  impl_->upload = std::move(progress);
  impl_->upload_interval = min_interval;
}

void HttpRequest::SetBodySink(BodySink* sink) { impl_->sink = sink; }

void HttpRequest::SetDownloadProgress(Progress progress, std::chrono::milliseconds min_interval) {
  impl_->download = std::move(progress);
  impl_->download_interval = min_interval;
}

void HttpRequest::RecordError(vantor::Error error) { impl_->recorded.push_back(std::move(error)); }

const Logger& HttpRequest::Log() const { return impl_->log; }

std::pair<Answer, vantor::Error> HttpRequest::Send(std::string_view method, std::string_view url) {
  Impl& self = *impl_;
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
  // Problems found before the exchange end the send at once.
  const auto parsed = ParseTarget(target);
  if (!parsed && parsed.error().problem == UrlProblem::kUnparsable) {
    return {Answer{}, vantor::Error(fmt::format("parse {}: {}", text::Quote(StripPassword(target)),
                                                parsed.error().cause))};
  }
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
  for (std::int64_t retries = 0;; ++retries) {
    auto [answer, err] = self.Attempt(verb, target, parsed);
    if (self.max_retries <= 0 || retries >= self.max_retries || !err || self.final_failure) {
      return {std::move(answer), std::move(err)};
    }
    // A body broken off in a sink goes on where it stopped, when the answer allowed that.
    self.resume.reset();
    if (self.sink != nullptr && self.resumable) {
      const std::int64_t have = self.sink->Written();
      if (have > 0 && have < self.resumable->total) {
        self.resume = self.resumable;
        self.resume->offset = have;
      }
    }
    if (self.debug) {
      *self.seams.out << "Retrying endpoint request: " << verb << " " << StripPassword(target)
                      << " " << err.message() << "\n";
      self.seams.out->flush();
    }
    self.seams.sleep(Backoff(retries + 1, self.seams.random_below));
  }
}

std::pair<Answer, vantor::Error> HttpRequest::Impl::Attempt(
    const std::string& method, const std::string& url,
    const std::expected<Target, UrlFailure>& parsed) {
  const std::string word = MethodWord(method);
  const auto fail = [&](const std::string& where, const std::string& cause) {
    return vantor::Error(fmt::format("{} {}: {}", word, text::Quote(StripPassword(where)), cause));
  };
  const auto deadline = seams.steady_now() + exchange_limit;
  std::optional<Target> origin;
  std::string hop_url = url;
  std::string hop_method = method;
  bool with_body = body.has_value();
  bool send_auth = true;
  Answer last;
  for (int request = 1;; ++request) {
    // The first hop goes to the URL the send was given, parsed once for the whole send.
    const auto target = request == 1 ? parsed : ParseTarget(hop_url);
    if (!target) return {std::move(last), fail(hop_url, target.error().cause)};
    if (!origin) origin = *target;
    // The key belongs to the endpoint's own origin; once a redirect leaves it, it stays away.
    if (send_auth && *target != *origin) {
      send_auth = false;
      log.Debug("not sending the Authorization header to another origin: " +
                StripPassword(hop_url));
    }
    HopResult hop = Hop(hop_method, hop_url, *target, with_body, send_auth, deadline);
    if (hop.error) return {std::move(hop.answer), fail(hop_url, hop.error.message())};
    // An Error named here: with a bare {} the pair would be copied from its parts, body and all.
    if (hop.redirect_to.empty()) return {std::move(hop.answer), vantor::Error()};
    if (request == kMaxRequests) {
      return {std::move(hop.answer), fail(hop.redirect_to, "stopped after 10 redirects")};
    }
    const int code = hop.answer.StatusCode;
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

HttpRequest::Impl::HopResult HttpRequest::Impl::Hop(
    const std::string& method, const std::string& url, const Target& target, bool with_body,
    bool send_auth, std::chrono::steady_clock::time_point deadline) {
  HopResult result;
  // Declared before the handle so that they outlive it.
  Exchange ex;
  ex.seams = &seams;
  ex.debug = debug;
  ex.answer.Url = url;
  ex.body_limit = seams.body_limit;
  ex.sink = sink;
  if (upload) ex.upload = ProgressThrottle(upload, upload_interval);
  if (download) ex.download = ProgressThrottle(download, download_interval);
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
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed in Attempt
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  ChooseTrustedCertificates(h, seams, log);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine in memory only
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is undone by Exchange
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A body streamed to a sink moves in larger reads: a quarter of the system calls for 48 kB
  // more memory. An answer kept in memory may be large (a listing): it is read in still larger
  // pieces, whose buffer costs memory only as far as an answer fills it.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, sink != nullptr ? kSinkBufferSize : kAnswerBufferSize);
  // A streamed request body (an upload of files) moves in reads of half a megabyte: an eighth
  // of the reads, sends and polls of libcurl's 64 kB, which makes a loopback upload about a third
  // faster, for some 450 kB more memory.
  if (streamed_body) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);

  // Time limits. libcurl has no limit for the TLS handshake alone; its connect limit covers the
  // TCP connect and the handshake together, so https gets 10 s for both.
  const bool streamed = streamed_body || sink != nullptr;
  if (streamed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    const auto stall = std::max<long>(1, static_cast<long>(seams.stall_limit.count() / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(seams.stall_limit.count()));
  } else {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - seams.steady_now());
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
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kTlsLimit.count()));
  }

  // An empty proxy text tells libcurl not to look at the environment itself.
  const std::string proxy = ProxyFor(target.scheme, target.host, target.port, seams.getenv);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty())
    log.Debug("using proxy " + StripPassword(proxy) + " for " + StripPassword(url));

  // The body is opened first: a body may name its content type only once it is opened.
  const bool body_mode = with_body || method == "POST" || method == "PUT" || method == "PATCH";
  std::string content_type = body_type;
  ex.body_length = 0;
  if (body_mode && method != "HEAD" && with_body) {
    auto reader = body->open();
    if (!reader) {
      result.error = reader.error();
      return result;
    }
    ex.reader = std::move(*reader);
    ex.body = &*body;
    ex.body_length = body->length;
    if (body->content_type) content_type = body->content_type();
  }

  // Headers: the request's own, then the common ones it does not set itself.
  HeaderList merged;
  for (const auto& header : common) {
    if (Has(headers, header.first)) continue;
    if (text::EqualFold(header.first, "Authorization") && !send_auth) continue;
    merged.push_back(header);
  }
  if (!Has(headers, "Accept-Encoding")) {
    merged.emplace_back("Accept-Encoding", "gzip");
    ex.asked_gzip = true;
  }
  for (const auto& header : headers) {
    if (text::EqualFold(header.first, "Authorization") && !send_auth) continue;
    merged.push_back(header);
  }
  if (resume && !Has(merged, "Range")) {
    merged.emplace_back("Range", fmt::format("bytes={}-", resume->offset));
    merged.emplace_back("If-Range", resume->validator);
    ex.resume = &*resume;
  }
  if (with_body && !content_type.empty() && !Has(merged, "Content-Type")) {
    merged.emplace_back("Content-Type", content_type);
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : merged) AddHeader(list, name, value);
  // Switch off what libcurl would add on its own.
  if (!Has(merged, "Accept")) list = curl_slist_append(list, "Accept:");
  if (!Has(merged, "Expect")) list = curl_slist_append(list, "Expect:");
  if (body_mode && !Has(merged, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  header_list.reset(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  // Method and body. A body on any method goes through libcurl's POST mode with the method
  // word replaced, so GET requests carry their body and its Content-Length too.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (body_mode) {
    const std::int64_t length = ex.body_length;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  ConnectCallbacks(h, ex, body_mode && method != "HEAD");

  const CURLcode code = curl_easy_perform(h);
  // An answer that came while the body was still going out is the answer, whether the transfer
  // was stopped for it or the connection broke afterwards.
  if (ex.early && code != CURLE_OK && !ex.failure) ex.answer_in_hand = true;
  const bool transfer_ok = code == CURLE_OK || ex.answer_in_hand;
  try {
    ex.Finish(transfer_ok);
  } catch (const std::bad_alloc&) {
    ex.failure = vantor::Error("out of memory while reading the answer");
    ex.final_failure = true;
  }
  final_failure = ex.final_failure;
  // A body converted to UTF-8 on its way is not the bytes the server would send a range of
  // (one not decided yet has not reached the sink at all).
  if (ex.resumable && ex.charset && !ex.charset->PassesThrough()) ex.resumable.reset();
  if (ex.head_done && !ex.redirecting) resumable = ex.resumable;
  if (ex.answer_in_hand && ex.early)
    log.Debug("the answer came before the whole request body was sent: sending stopped");
  ex.answer.Timing = ReadTrace(h, ex.answer.StatusCode != 0);
  if (!transfer_ok || ex.failure) {
    result.error = vantor::Error(Cause(code, errbuf, h, target, !proxy.empty(), ex));
  } else if (ex.redirecting) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr || *location == '\0') {
      result.error = vantor::Error(fmt::format("failed to parse Location header {}",
                                               text::Quote(ex.answer.Header("Location"))));
    } else {
      result.redirect_to = location;
    }
  }
  result.answer = std::move(ex.answer);
  return result;
}

Request Setup(const config::Config& config, std::string_view path) {
  Request request;
  request.R.SetDebug(config.Debug);
  request.R.SetCommonHeader("User-Agent", "vantor-" + config::VERSION);
  if (config.Retries > 0) request.R.SetRetries(config.Retries);
  if (!config.Apikey.empty()) request.R.SetCommonHeader("Authorization", "Bearer " + config.Apikey);
  request.Url = config.Endpoint + std::string(path);
  return request;
}

}  // namespace vantor::http
