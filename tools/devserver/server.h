// vantor-devserver: a small upload server for trying vantor on one machine and for end-to-end
// tests. It answers the API under /api/v1 on a loopback address, keeps the uploaded files and
// their records in one folder (a record as <id>.json, its Marshal form, read again by a server
// started on the same folder), and is no server for real use.
//
// The records are the client's own (src/records) under the server-side operations of dbentry.h:
// one store of Dbentry values in which IsType tells uploads (0) from forms (1); listings collect
// the matching entries with Append and every answer is the encoded Response.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::devserver {

struct ServerOptions {
  std::string Host = "127.0.0.1";  // a name or address that resolves to loopback addresses only
  int Port = 8080;                 // 0: any free port
  std::string Dir;                 // an existing folder for the files, locked while served
  std::string Apikey;              // empty: no key is asked for
  // Seams for tests: the clock (Unix seconds) and where the one line per request goes.
  std::function<std::int64_t()> Now;
  std::function<void(std::string_view line)> Log;
};

class DevServer {
 public:
  explicit DevServer(ServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds the listening socket; gives the port (the chosen one when the options said 0).
  std::expected<int, Error> Bind();
  // Serves on the bound socket until Stop; returns then.
  void Serve();
  // Safe from any thread, also before Serve has started (Serve then returns at once). Every
  // connection's wait ends within a tenth of a second, so Serve returns soon after.
  void Stop();
  // Removes the temporary files of uploads still being received: for a stop that cannot wait
  // for Serve to return.
  void RemoveTemporaries() const;

  // "http://127.0.0.1:PORT/api/v1" once bound.
  std::string BaseUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The address to listen on for `host` (a name, or an address, IPv6 also in brackets): it is
// resolved, and refused unless every address it has is a loopback one (127.0.0.0/8, ::1 or
// ::ffff:127.0.0.0/104). Of both kinds, an IPv4 address is chosen.
std::expected<std::string, Error> LoopbackAddress(std::string_view host);

// Compares a presented key with the expected one in time that depends on neither content.
bool SameKey(std::string_view presented, std::string_view expected);

}  // namespace vantor::devserver
