// Timing trace of one exchange and its two debug texts: the blame line and the trace record.
//
// The figures come from the moments libcurl reports for the last request of an attempt (the last
// hop of a redirect chain). A figure whose start was never reported is zero. `connected` is false
// when no connection was made at all; both texts then read "trace is not enabled".
#pragma once

#include <chrono>
#include <string>

namespace vantor::http {

struct Trace {
  bool Connected = false;
  bool Reused = false;
  std::chrono::nanoseconds Total{0};
  std::chrono::nanoseconds DnsLookup{0};
  std::chrono::nanoseconds TcpConnect{0};
  std::chrono::nanoseconds TlsHandshake{0};
  std::chrono::nanoseconds FirstResponse{0};  // connection ready -> first answer byte
  std::chrono::nanoseconds Response{0};       // first answer byte -> end of the body
  std::string RemoteAddr;                     // "127.0.0.1:8080", "[::1]:8080"
  std::string LocalAddr;
};

// "the request total time is 1.5ms, and costs 1.2ms on tcp connect"; "nothing to blame" when every
// phase is zero. On a tie the phase listed first (dns, tcp, tls, first response, response) wins.
std::string BlameLine(const Trace& trace);

// The labelled lines, each "Label" padded to 18 columns, ": " and the value, joined by '\n'
// (no line break after the last one).
std::string TraceRecord(const Trace& trace);

// "host:port", with brackets around an IPv6 host; empty when the host is empty.
std::string JoinHostPort(const std::string& host, long port);

}  // namespace vantor::http
