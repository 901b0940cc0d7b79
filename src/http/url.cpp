/*
 * Checks a request URL and reduces it to scheme, host and port, and masks passwords for display.
 * ParseTarget rejects control characters and foreign schemes itself, then leaves the remaining
 * syntax to libcurl's URL parser. Each refusal carries a problem kind for the caller to branch on
 * and a text for the user.
 */
#include "http/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "base/ascii.h"

namespace vantor::http {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The scheme as URL parsers read it: letters, digits, "+", "-", "." before the first ":",
// beginning with a letter; empty when there is none.
std::expected<std::string, std::string> SchemeOf(std::string_view url) {
  // The first character that cannot belong to a scheme ends the search, so "host/a:b" has none.
  // "localhost:8080" does yield "localhost", which ParseTarget then refuses as an unsupported
  // scheme.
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

}  // namespace

std::string StripPassword(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  // The search stops at the path, query or fragment, so an "@" further on is not taken for the end
  // of the user part.
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = url.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" +
         std::string(url.substr(start + at));
}

std::expected<Target, UrlFailure> ParseTarget(std::string_view url) {
  // Must come before the C string is handed to libcurl: a NUL byte would silently cut the URL
  // short there.
  for (const char c : url) {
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
  target.Scheme = *scheme;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    std::string host = text::AsciiLower(part);
    // libcurl returns an IPv6 host in brackets; "[::1]" is stored as "::1", the form JoinHostPort
    // expects.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    target.Host = host;
    curl_free(part);
  }
  if (target.Host.empty()) {
    return std::unexpected(UrlFailure{UrlProblem::kNoHost, "http: no Host in request URL"});
  }
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    target.Port = std::strtol(part, nullptr, 10);
    curl_free(part);
  }
  return target;
}

}  // namespace vantor::http
