// Reason phrases of the registered HTTP status codes.
#pragma once

#include <string_view>

namespace vantor::http {

// The registered reason phrase of a status code ("Not Found"), empty for an unregistered code.
// HTTP/2 answers carry no phrase, so their status text is the code, a blank and this.
std::string_view ReasonPhrase(int code);

}  // namespace vantor::http
