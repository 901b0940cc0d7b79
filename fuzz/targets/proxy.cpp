// Proxy choice from the environment: loopback never goes through a proxy, an exempted host
// never does, and a chosen proxy is the configured one with a scheme.
#include "http/proxy.h"

#include <map>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantor::fuzz::Input input(data, size);
  const std::uint8_t flags = input.Byte();
  const long port = static_cast<long>(input.Byte()) * 256 + input.Byte();
  const std::string host(input.Word());
  std::map<std::string, std::string> env;
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    if (!input.Empty()) env[name] = std::string(input.Word());
  }
  if (flags & 2) env["REQUEST_METHOD"] = "GET";
  const std::string scheme = (flags & 1) ? "https" : "http";
  const vantor::http::EnvLookup lookup = [&env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const std::string shown = scheme + "://" + host.substr(0, 60);

  const std::string proxy = vantor::http::ProxyFor(scheme, host, port, lookup);
  if (!proxy.empty()) VANTOR_FUZZ_CHECK(proxy.find("://") != std::string::npos, proxy);

  for (const char* loopback : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1"}) {
    VANTOR_FUZZ_CHECK(vantor::http::ProxyFor(scheme, loopback, port, lookup).empty(), loopback);
  }

  // Naming the host itself first in NO_PROXY exempts it.
  if (!host.empty() && host.find_first_of(",:/[ \t\n\v\f\r") == std::string::npos) {
    auto exempted = env;
    exempted["NO_PROXY"] = host + "," + env["NO_PROXY"];
    const vantor::http::EnvLookup lookup_exempt = [&exempted](const std::string& name) {
      auto it = exempted.find(name);
      return it == exempted.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    VANTOR_FUZZ_CHECK(vantor::http::ProxyFor(scheme, host, port, lookup_exempt).empty(), shown);
  }
  return 0;
}
