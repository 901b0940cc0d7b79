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
// Reads of an upload: to the demo server, 256 KiB costs the system no more time than 512 KiB
// (128 KiB costs it a third more), for half the resident buffer.
constexpr long kUploadBufferSize = 256 * 1024;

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
  ShareHandle Share;
  http::Seams Seams = CurrentSeams();
  bool Debug = false;
  Logger Log{&Seams, false};
  std::int64_t MaxRetries = 0;
  std::chrono::milliseconds ExchangeLimit = Seams.StallLimit;  // of a request held in memory
  HeaderList Common;
  HeaderList Headers;
  std::optional<BodySource> Body;
  std::string BodyType;
  bool StreamedBody = false;
  Progress Upload;
  std::chrono::milliseconds UploadInterval{0};
  BodySink* Sink = nullptr;
  Progress Download;
  std::chrono::milliseconds DownloadInterval = kDownloadInterval;
  std::vector<vantor::Error> Recorded;
  bool FinalFailure = false;  // the last attempt failed in a way that retrying cannot mend
  // A download broken off after part of its body: where the next attempt asks to go on from,
  // and what the last attempt's answer offered for that.
  std::optional<ResumePoint> Resume;
  std::optional<ResumePoint> Resumable;

  struct HopResult {
    http::Answer Answer;
    vantor::Error Error;
    std::string RedirectTo;  // set when the answer is a redirect to follow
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
  trace.Connected = remote_ip != nullptr && *remote_ip != '\0' && (connect > 0 || got_answer);
  if (!trace.Connected) return trace;
  const curl_off_t ready = tls > 0 ? tls : connect;
  trace.Total = Micros(total);
  trace.DnsLookup = Micros(lookup);
  trace.TcpConnect = Micros(std::max<curl_off_t>(0, connect - lookup));
  trace.TlsHandshake = tls > 0 ? Micros(tls - connect) : std::chrono::nanoseconds(0);
  trace.FirstResponse = first_byte > 0 ? Micros(std::max<curl_off_t>(0, first_byte - ready))
                                       : std::chrono::nanoseconds(0);
  trace.Response = first_byte > 0 ? Micros(std::max<curl_off_t>(0, total - first_byte))
                                  : std::chrono::nanoseconds(0);
  trace.RemoteAddr = JoinHostPort(remote_ip, remote_port);
  trace.LocalAddr = JoinHostPort(local_ip != nullptr ? local_ip : "", local_port);
  return trace;
}

// A readable cause for a failed transfer, in the style of system error texts.
std::string Cause(CURLcode code, const char* errbuf, CURL* handle, const Target& target,
                  bool proxied, const Exchange& ex) {
  if (ex.Failure) return ex.Failure.message();
  long os_error = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  const std::string detail = text::LowerFirst(*errbuf != '\0' ? errbuf : curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (os_error != 0 && !proxied) {
        return fmt::format("dial tcp {}: connect: {}", JoinHostPort(target.Host, target.Port),
                           SystemError(static_cast<int>(os_error)));
      }
      return detail;
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("dial tcp: lookup {}: no such host", target.Host);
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
      if (!ex.HeadDone) {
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
    auto value = seams.LookupEnv(name);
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
  impl_->Share.reset(curl_share_init());
  if (impl_->Share) curl_share_setopt(impl_->Share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

void HttpRequest::SetDebug(bool debug) {
  impl_->Debug = debug;
  impl_->Log = Logger(&impl_->Seams, debug);
}

void HttpRequest::SetRetries(std::int64_t max_retries) { impl_->MaxRetries = max_retries; }

void HttpRequest::SetTimeLimit(std::chrono::milliseconds limit) { impl_->ExchangeLimit = limit; }

void HttpRequest::SetCommonHeader(std::string name, std::string value) {
  std::erase_if(impl_->Common,
                [&](const auto& header) { return text::EqualFold(header.first, name); });
  impl_->Common.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::SetHeader(std::string name, std::string value) {
  for (auto& header : impl_->Headers) {
    if (text::EqualFold(header.first, name)) {
      header.second = std::move(value);
      return;
    }
  }
  impl_->Headers.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::SetJsonBody(std::string json) {
  SetBody(std::move(json), "application/json; charset=utf-8");
}

void HttpRequest::SetBody(std::string bytes, std::string content_type) {
  impl_->Body = MemorySource(std::move(bytes));
  impl_->BodyType = std::move(content_type);
  impl_->StreamedBody = false;
}

void HttpRequest::SetBodyStream(BodySource source, std::string content_type) {
  impl_->Body = std::move(source);
  impl_->BodyType = std::move(content_type);
  impl_->StreamedBody = true;
}

void HttpRequest::SetUploadProgress(Progress progress, std::chrono::milliseconds min_interval) {
  impl_->Upload = std::move(progress);
  impl_->UploadInterval = min_interval;
}

void HttpRequest::SetBodySink(BodySink* sink) { impl_->Sink = sink; }

void HttpRequest::SetDownloadProgress(Progress progress, std::chrono::milliseconds min_interval) {
  impl_->Download = std::move(progress);
  impl_->DownloadInterval = min_interval;
}

void HttpRequest::RecordError(vantor::Error error) { impl_->Recorded.push_back(std::move(error)); }

const Logger& HttpRequest::Log() const { return impl_->Log; }

std::pair<Answer, vantor::Error> HttpRequest::Send(std::string_view method, std::string_view url) {
  Impl& self = *impl_;
  if (!self.Recorded.empty()) {
    std::string joined;
    for (const auto& err : self.Recorded) {
      if (!joined.empty()) joined += '\n';
      joined += err.message();
    }
    return {Answer{}, vantor::Error(joined)};
  }
  const std::string verb = text::AsciiUpper(method);
  const std::string target(url);
  // Problems found before the exchange end the send at once.
  const auto parsed = ParseTarget(target);
  if (!parsed && parsed.error().Problem == UrlProblem::kUnparsable) {
    return {Answer{}, vantor::Error(fmt::format("parse {}: {}", text::Quote(StripPassword(target)),
                                                parsed.error().Cause))};
  }
  for (const HeaderList* list : {&self.Common, &self.Headers}) {
    for (const auto& [name, value] : *list) {
      if (ValidHeaderValue(value)) continue;
      // The value itself stays out of the message: it may be the key.
      return {Answer{}, vantor::Error(fmt::format(
                            "{} {}: invalid header field value for {}", MethodWord(verb),
                            text::Quote(StripPassword(target)), text::Quote(name)))};
    }
  }
  if (!self.Share) return {Answer{}, vantor::Error("cannot create an HTTP client")};
  for (std::int64_t retries = 0;; ++retries) {
    auto [answer, err] = self.Attempt(verb, target, parsed);
    if (self.MaxRetries <= 0 || retries >= self.MaxRetries || !err || self.FinalFailure) {
      return {std::move(answer), std::move(err)};
    }
    // A body broken off in a sink goes on where it stopped, when the answer allowed that.
    self.Resume.reset();
    if (self.Sink != nullptr && self.Resumable) {
      const std::int64_t have = self.Sink->Written();
      if (have > 0 && have < self.Resumable->Total) {
        self.Resume = self.Resumable;
        self.Resume->Offset = have;
      }
    }
    if (self.Debug) {
      *self.Seams.Out << "Retrying endpoint request: " << verb << " " << StripPassword(target)
                      << " " << err.message() << "\n";
      self.Seams.Out->flush();
    }
    self.Seams.Sleep(Backoff(retries + 1, self.Seams.RandomBelow));
  }
}

std::pair<Answer, vantor::Error> HttpRequest::Impl::Attempt(
    const std::string& method, const std::string& url,
    const std::expected<Target, UrlFailure>& parsed) {
  const std::string word = MethodWord(method);
  const auto fail = [&](const std::string& where, const std::string& cause) {
    return vantor::Error(fmt::format("{} {}: {}", word, text::Quote(StripPassword(where)), cause));
  };
  const auto deadline = Seams.SteadyNow() + ExchangeLimit;
  std::optional<Target> origin;
  std::string hop_url = url;
  std::string hop_method = method;
  bool with_body = Body.has_value();
  bool send_auth = true;
  Answer last;
  for (int request = 1;; ++request) {
    // The first hop goes to the URL the send was given, parsed once for the whole send.
    const auto target = request == 1 ? parsed : ParseTarget(hop_url);
    if (!target) return {std::move(last), fail(hop_url, target.error().Cause)};
    if (!origin) origin = *target;
    // The key belongs to the endpoint's own origin; once a redirect leaves it, it stays away.
    if (send_auth && *target != *origin) {
      send_auth = false;
      Log.Debug("not sending the Authorization header to another origin: " +
                StripPassword(hop_url));
    }
    HopResult hop = Hop(hop_method, hop_url, *target, with_body, send_auth, deadline);
    if (hop.Error) return {std::move(hop.Answer), fail(hop_url, hop.Error.message())};
    // An Error named here: with a bare {} the pair would be copied from its parts, body and all.
    if (hop.RedirectTo.empty()) return {std::move(hop.Answer), vantor::Error()};
    if (request == kMaxRequests) {
      return {std::move(hop.Answer), fail(hop.RedirectTo, "stopped after 10 redirects")};
    }
    const int code = hop.Answer.StatusCode;
    if ((code == 301 || code == 302 || code == 303) && hop_method != "GET" &&
        hop_method != "HEAD") {
      hop_method = "GET";
    }
    if (code == 301 || code == 302 || code == 303) with_body = false;
    Log.Debug(fmt::format("redirect: {} {} ({})", hop_method, StripPassword(hop.RedirectTo),
                          hop.Answer.Status));
    hop_url = hop.RedirectTo;
    last = std::move(hop.Answer);
  }
}

HttpRequest::Impl::HopResult HttpRequest::Impl::Hop(
    const std::string& method, const std::string& url, const Target& target, bool with_body,
    bool send_auth, std::chrono::steady_clock::time_point deadline) {
  HopResult result;
  // Declared before the handle so that they outlive it.
  Exchange ex;
  ex.Seams = &Seams;
  ex.Debug = Debug;
  ex.Answer.Url = url;
  ex.BodyLimit = Seams.BodyLimit;
  ex.Sink = Sink;
  if (Upload) ex.Upload = ProgressThrottle(Upload, UploadInterval);
  if (Download) ex.Download = ProgressThrottle(Download, DownloadInterval);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist header_list;
  CurlHandle handle(curl_easy_init());
  if (!handle) {
    result.Error = vantor::Error("cannot create an HTTP client");
    return result;
  }
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_SHARE, Share.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed in Attempt
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  ChooseTrustedCertificates(h, Seams, Log);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine in memory only
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is undone by Exchange
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A body streamed to a sink moves in larger reads: a quarter of the system calls for 48 kB
  // more memory. An answer kept in memory may be large (a listing): it is read in still larger
  // pieces, whose buffer costs memory only as far as an answer fills it.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, Sink != nullptr ? kSinkBufferSize : kAnswerBufferSize);
  // A streamed request body (an upload of files) moves in reads of half a megabyte: an eighth
  // of the reads, sends and polls of libcurl's 64 kB, which makes a loopback upload about a third
  // faster, for some 450 kB more memory.
  if (StreamedBody) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);

  // Time limits. libcurl has no limit for the TLS handshake alone; its connect limit covers the
  // TCP connect and the handshake together, so https gets 10 s for both.
  const bool streamed = StreamedBody || Sink != nullptr;
  if (streamed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    const auto stall = std::max<long>(1, static_cast<long>(Seams.StallLimit.count() / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Seams.StallLimit.count()));
  } else {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Seams.SteadyNow());
    if (left.count() <= 0) {
      result.Error = vantor::Error(fmt::format(
          "timeout: the exchange took longer than {}",
          ExchangeLimit.count() % 1000 == 0 ? fmt::format("{}s", ExchangeLimit.count() / 1000)
                                            : fmt::format("{}ms", ExchangeLimit.count())));
      return result;
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (target.Scheme == "https") {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kTlsLimit.count()));
  }

  // An empty proxy text tells libcurl not to look at the environment itself.
  const std::string proxy = ProxyFor(target.Scheme, target.Host, target.Port, Seams.LookupEnv);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty())
    Log.Debug("using proxy " + StripPassword(proxy) + " for " + StripPassword(url));

  // The body is opened first: a body may name its content type only once it is opened.
  const bool body_mode = with_body || method == "POST" || method == "PUT" || method == "PATCH";
  std::string content_type = BodyType;
  ex.BodyLength = 0;
  if (body_mode && method != "HEAD" && with_body) {
    auto reader = Body->Open();
    if (!reader) {
      result.Error = reader.error();
      return result;
    }
    ex.Reader = std::move(*reader);
    ex.Body = &*Body;
    ex.BodyLength = Body->Length;
    if (Body->ContentType) content_type = Body->ContentType();
  }

  // Headers: the request's own, then the common ones it does not set itself.
  HeaderList merged;
  for (const auto& header : Common) {
    if (Has(Headers, header.first)) continue;
    if (text::EqualFold(header.first, "Authorization") && !send_auth) continue;
    merged.push_back(header);
  }
  if (!Has(Headers, "Accept-Encoding")) {
    merged.emplace_back("Accept-Encoding", "gzip");
    ex.AskedGzip = true;
  }
  for (const auto& header : Headers) {
    if (text::EqualFold(header.first, "Authorization") && !send_auth) continue;
    merged.push_back(header);
  }
  if (Resume && !Has(merged, "Range")) {
    merged.emplace_back("Range", fmt::format("bytes={}-", Resume->Offset));
    merged.emplace_back("If-Range", Resume->Validator);
    ex.Resume = &*Resume;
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
    const std::int64_t length = ex.BodyLength;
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
  if (ex.Early && code != CURLE_OK && !ex.Failure) ex.AnswerInHand = true;
  const bool transfer_ok = code == CURLE_OK || ex.AnswerInHand;
  try {
    ex.Finish(transfer_ok);
  } catch (const std::bad_alloc&) {
    ex.Failure = vantor::Error("out of memory while reading the answer");
    ex.FinalFailure = true;
  }
  FinalFailure = ex.FinalFailure;
  // A body converted to UTF-8 on its way is not the bytes the server would send a range of
  // (one not decided yet has not reached the sink at all).
  if (ex.Resumable && ex.Charset && !ex.Charset->PassesThrough()) ex.Resumable.reset();
  if (ex.HeadDone && !ex.Redirecting) Resumable = ex.Resumable;
  if (ex.AnswerInHand && ex.Early)
    Log.Debug("the answer came before the whole request body was sent: sending stopped");
  ex.Answer.Timing = ReadTrace(h, ex.Answer.StatusCode != 0);
  if (!transfer_ok || ex.Failure) {
    result.Error = vantor::Error(Cause(code, errbuf, h, target, !proxy.empty(), ex));
  } else if (ex.Redirecting) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr || *location == '\0') {
      result.Error = vantor::Error(fmt::format("failed to parse Location header {}",
                                               text::Quote(ex.Answer.Header("Location"))));
    } else {
      result.RedirectTo = location;
    }
  }
  result.Answer = std::move(ex.Answer);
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
