// Masking of secrets in traffic dumps, so debug output can be pasted into a bug report.
#pragma once

#include <string>
#include <string_view>

namespace vantor::client {

// Header text (one or more lines) with the value of every Authorization and Proxy-Authorization
// header replaced: the scheme word stays, the credentials become "********"
// ("Authorization: Bearer ********"). Everything else, line ends included, is unchanged.
std::string MaskSecrets(std::string_view head);

}  // namespace vantor::client
