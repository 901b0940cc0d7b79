// Request URLs: the scheme, host and port a request goes to, and the URL as errors show it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vantor::http {

// Where a request goes; two targets are equal when they name the same origin.
struct Target {
  std::string Scheme;  // "http" or "https"
  std::string Host;    // lower case, without brackets
  long Port = 0;       // the scheme's default port when the URL names none
  bool operator==(const Target&) const = default;
};

enum class UrlProblem {
  kUnparsable,  // not a URL at all: the send ends before any attempt
  kScheme,      // a scheme other than http and https
  kNoHost,      // no host to connect to
};

struct UrlFailure {
  UrlProblem Problem;
  std::string Cause;  // "unsupported protocol scheme \"ftp\""
};

// Reads the target of an absolute http or https URL.
std::expected<Target, UrlFailure> ParseTarget(std::string_view url);

// The URL with a password in its user part replaced by "***", so errors can be shown.
std::string StripPassword(std::string_view url);

}  // namespace vantor::http
