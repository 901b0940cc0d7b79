/*
 * Turns the timings of one exchange into text for people: a sentence naming the slowest phase, or
 * a labelled record of all figures. Both texts check Connected first, since without a connection
 * the figures mean nothing. A separate helper joins a host and port into the address form that
 * such records show.
 */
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
  if (!trace.Connected) return kNotEnabled;
  const std::array<std::pair<std::chrono::nanoseconds, const char*>, 5> phases{{
      {trace.DnsLookup, "on dns lookup"},
      {trace.TcpConnect, "on tcp connect"},
      {trace.TlsHandshake, "on tls handshake"},
      {trace.FirstResponse, "from connection ready to server respond first byte"},
      {trace.Response, "from server respond first byte to request completion"},
  }};
  // Stays null until a phase above zero is found, so an all-zero trace is told apart from a real
  // maximum. The strict comparison keeps the earlier of two equal phases: 2 ms on dns and 2 ms on
  // tcp blames dns.
  const std::pair<std::chrono::nanoseconds, const char*>* largest = nullptr;
  for (const auto& phase : phases) {
    if (phase.first.count() > 0 && (largest == nullptr || phase.first > largest->first)) {
      largest = &phase;
    }
  }
  if (largest == nullptr) return "nothing to blame";
  return fmt::format("the request total time is {}, and costs {} {}",
                     text::DurationText(trace.Total), text::DurationText(largest->first),
                     largest->second);
}

std::string TraceRecord(const Trace& trace) {
  if (!trace.Connected) return kNotEnabled;
  using text::DurationText;
  std::string record = Line("TotalTime", DurationText(trace.Total)) + "\n";
  // A reused connection had no lookup, connect or handshake of its own, so those lines are left
  // out rather than shown as zero.
  if (!trace.Reused) {
    record += Line("DNSLookupTime", DurationText(trace.DnsLookup)) + "\n";
    record += Line("TCPConnectTime", DurationText(trace.TcpConnect)) + "\n";
    record += Line("TLSHandshakeTime", DurationText(trace.TlsHandshake)) + "\n";
  }
  record += Line("FirstResponseTime", DurationText(trace.FirstResponse)) + "\n";
  record += Line("ResponseTime", DurationText(trace.Response)) + "\n";
  record += Line("IsConnReused:", trace.Reused ? "true" : "false") + "\n";
  record += Line("RemoteAddr", trace.RemoteAddr) + "\n";
  record += Line("LocalAddr", trace.LocalAddr);
  return record;
}

std::string JoinHostPort(const std::string& host, long port) {
  if (host.empty()) return "";
  // A colon inside the host marks an IPv6 address, whose own colons would blur the port: "::1" and
  // 8080 give "[::1]:8080". The host must come without brackets, or it gets a second pair.
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace vantor::http
