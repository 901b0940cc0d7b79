/*
 * Picks the proxy URL for a request from environment variables, which it reads through the
 * caller's lookup on every call; an empty result means no proxy. ProxyFor chooses the variable by
 * scheme, then drops the proxy for loopback hosts and for hosts the NO_PROXY list exempts.
 * Addresses are brought to one 16-byte form first, so that an IPv4 address and its mapped IPv6
 * spelling compare equal. No state is kept between calls.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "base/ascii.h"

namespace vantor::http {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into ::ffff:0:0/96), like the usual IP type.
struct Ip {
  std::array<unsigned char, 16> Bytes{};
  // Set only for dotted IPv4 text; a mapped address written as IPv6 leaves it false, so its prefix
  // length counts over all 128 bits.
  bool V4 = false;
};

std::optional<Ip> ParseIp(const std::string& text) {
  Ip ip;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    ip.V4 = true;
    ip.Bytes[10] = 0xff;
    ip.Bytes[11] = 0xff;
    // inet_pton writes network byte order, so the most significant byte comes first, as InPrefix
    // needs.
    std::memcpy(ip.Bytes.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(ip.Bytes.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const Ip& ip) {
  const bool mapped = std::all_of(ip.Bytes.begin(), ip.Bytes.begin() + 10,
                                  [](unsigned char b) { return b == 0; }) &&
                      ip.Bytes[10] == 0xff && ip.Bytes[11] == 0xff;
  if (mapped) return ip.Bytes[12] == 127;
  return std::all_of(ip.Bytes.begin(), ip.Bytes.begin() + 15,
                     [](unsigned char b) { return b == 0; }) &&
         ip.Bytes[15] == 1;
}

// Compares byte by byte, the last one under a partial mask: 12 bits check the first byte whole and
// the second under 0xf0. Zero bits match every address.
bool InPrefix(const Ip& ip, const Ip& net, int bits) {
  for (int i = 0; i < 128 && bits > 0; i += 8, bits -= 8) {
    const int take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((ip.Bytes[static_cast<std::size_t>(i / 8)] & mask) !=
        (net.Bytes[static_cast<std::size_t>(i / 8)] & mask))
      return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; false when there is no port part.
bool SplitHostPort(std::string_view entry, std::string& host, std::string& port) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':')
      return false;
    host = std::string(entry.substr(1, close - 1));
    port = std::string(entry.substr(close + 2));
    return true;
  }
  const std::size_t colon = entry.find(':');
  // A second colon means a bare IPv6 address, whose last group must not be taken for a port.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos)
    return false;
  host = std::string(entry.substr(0, colon));
  port = std::string(entry.substr(colon + 1));
  return true;
}

// A variable set to an empty value counts as unset, and the next name is tried.
std::string FirstSet(const EnvLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto value = lookup(name);
    if (value && !value->empty()) return *value;
  }
  return "";
}

// True when the NO_PROXY list exempts this host and port.
bool Exempt(const std::string& no_proxy, const std::string& host, const std::string& port) {
  const std::optional<Ip> ip = ParseIp(host);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string entry = text::AsciiLower(Trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
      const std::optional<Ip> net = ParseIp(entry.substr(0, slash));
      const std::string bits_text = entry.substr(slash + 1);
      // Digits only and at most three of them, so std::stoi below cannot throw.
      if (!net || bits_text.empty() || bits_text.size() > 3 ||
          bits_text.find_first_not_of("0123456789") != std::string::npos)
        continue;
      int bits = std::stoi(bits_text);
      if (bits > (net->V4 ? 32 : 128)) continue;
      if (net->V4) bits += 96;
      if (ip && InPrefix(*ip, *net, bits)) return true;
      continue;
    }
    // Preset to the whole entry, since SplitHostPort leaves both outputs untouched when it returns
    // false.
    std::string entry_host = entry;
    std::string entry_port;
    if (SplitHostPort(entry, entry_host, entry_port) && entry_host.empty()) continue;
    if (const std::optional<Ip> entry_ip = ParseIp(entry_host)) {
      if (ip && ip->Bytes == entry_ip->Bytes && (entry_port.empty() || entry_port == port))
        return true;
      // An address entry matches only an equal address and is never tried as a domain suffix.
      continue;
    }
    if (entry_host.empty()) continue;
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    bool match_host = false;
    // "example.com" matches itself and "a.example.com" but not "myexample.com"; ".example.com" and
    // "*.example.com" match subdomains only.
    if (entry_host.front() != '.') {
      match_host = true;
      entry_host.insert(0, ".");
    }
    const bool matches = host.ends_with(entry_host) || (match_host && host == entry_host.substr(1));
    if (matches && (entry_port.empty() || entry_port == port)) return true;
  }
  return false;
}

}  // namespace

std::string ProxyFor(std::string_view scheme, std::string_view host, long port,
                     const EnvLookup& lookup) {
  std::string proxy;
  if (scheme == "https") {
    proxy = FirstSet(lookup, {"HTTPS_PROXY", "https_proxy"});
  } else if (scheme == "http") {
    // Under CGI a client's Proxy header arrives as HTTP_PROXY, so only the lower-case name is read
    // when REQUEST_METHOD exists.
    const bool cgi = lookup("REQUEST_METHOD").has_value();
    proxy = cgi ? FirstSet(lookup, {"http_proxy"}) : FirstSet(lookup, {"HTTP_PROXY", "http_proxy"});
  }
  if (proxy.empty()) return "";
  // Exempt lower-cases the list entries but not the host, so the host must be lower-cased here.
  const std::string lower_host = text::AsciiLower(host);
  if (lower_host == "localhost") return "";
  if (const std::optional<Ip> ip = ParseIp(lower_host); ip && IsLoopback(*ip)) return "";
  if (Exempt(FirstSet(lookup, {"NO_PROXY", "no_proxy"}), lower_host, std::to_string(port)))
    return "";
  if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
  return proxy;
}

}  // namespace vantor::http
