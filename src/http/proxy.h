// Proxy choice from the environment, by the rules other command-line HTTP clients follow.
//
// HTTP_PROXY / http_proxy serve http URLs, HTTPS_PROXY / https_proxy serve https URLs (the
// upper-case name wins when both are set and not empty); NO_PROXY / no_proxy lists exceptions:
// "*", IP addresses, CIDR ranges, domains (matching their subdomains too; a leading "." or "*."
// matches subdomains only), each optionally with ":port". Requests to localhost and loopback
// addresses never use a proxy. libcurl alone ignores upper-case HTTP_PROXY, so the choice is made
// here and handed to libcurl explicitly. Under CGI (REQUEST_METHOD set) upper-case HTTP_PROXY may
// come from a request header and is ignored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::http {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The proxy URL for a request with this scheme ("http" or "https"), host (without brackets) and
// port, or empty for a direct connection. A proxy given without a scheme is taken as http://.
std::string ProxyFor(std::string_view scheme, std::string_view host, long port,
                     const EnvLookup& lookup);

}  // namespace vantor::http
