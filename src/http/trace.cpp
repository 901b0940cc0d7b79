#include "http/trace.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "text/duration.h"

namespace vantor::http {
namespace {

constexpr const char* kNotEnabled = "trace is not enabled";

std::string Line(std::string_view label, std::string_view value) {
  return fmt::format("{:<18}: {}", label, value);
}

}  // namespace

std::string BlameLine(const Trace& trace) {
  if (!trace.connected) return kNotEnabled;
  const std::array<std::pair<std::chrono::nanoseconds, const char*>, 5> phases{{
      {trace.dns_lookup, "on dns lookup"},
      {trace.tcp_connect, "on tcp connect"},
      {trace.tls_handshake, "on tls handshake"},
      {trace.first_response, "from connection ready to server respond first byte"},
      {trace.response, "from server respond first byte to request completion"},
  }};
  const std::pair<std::chrono::nanoseconds, const char*>* largest = nullptr;
  for (const auto& phase : phases) {
    if (phase.first.count() > 0 && (largest == nullptr || phase.first > largest->first)) {
      largest = &phase;
    }
  }
  if (largest == nullptr) return "nothing to blame";
  return fmt::format("the request total time is {}, and costs {} {}",
                     text::DurationText(trace.total), text::DurationText(largest->first),
                     largest->second);
}

std::string TraceRecord(const Trace& trace) {
  if (!trace.connected) return kNotEnabled;
  using text::DurationText;
  std::string record = Line("TotalTime", DurationText(trace.total)) + "\n";
  if (!trace.reused) {
    record += Line("DNSLookupTime", DurationText(trace.dns_lookup)) + "\n";
    record += Line("TCPConnectTime", DurationText(trace.tcp_connect)) + "\n";
    record += Line("TLSHandshakeTime", DurationText(trace.tls_handshake)) + "\n";
  }
  record += Line("FirstResponseTime", DurationText(trace.first_response)) + "\n";
  record += Line("ResponseTime", DurationText(trace.response)) + "\n";
  record += Line("IsConnReused:", trace.reused ? "true" : "false") + "\n";
  record += Line("RemoteAddr", trace.remote_addr) + "\n";
  record += Line("LocalAddr", trace.local_addr);
  return record;
}

std::string JoinHostPort(const std::string& host, long port) {
  if (host.empty()) return "";
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace vantor::http
