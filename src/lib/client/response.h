// Answer judgement: the status envelope of every answer body and HandleResponse.
//
// HandleResponse looks at the HTTP status first and at the JSON envelope second, and turns an
// answer into success or one error: the server's message (or the whole body when it is no
// envelope) for a 2xx answer without success, "Unknown error" when that text is empty, and
// "bad response: <status> (<message>)" for every other status. In debug mode it first prints
// the blame line, "----------" and the trace record of the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cfg/config.h"
#include "common/error.h"
#include "lib/client/request.h"

namespace vantor::client {

// The status envelope; all three keys are optional and matched without regard to case.
struct Response {
  std::int64_t Code = 0;  // "code": decoded, never consulted
  bool Success = false;   // "success"
  std::string Message;    // "message"
};

// Decodes `body` into `response` by ordinary JSON rules: fields decoded before a type mismatch
// stay filled; an error when the body is not JSON, is not an object, or holds a value of the
// wrong type.
vantor::Error DecodeResponse(std::string_view body, Response& response);

// Reads config.Debug only; the debug prints go to CurrentSeams().out.
vantor::Error HandleResponse(const cfg::Config& config, const Answer& answer);

}  // namespace vantor::client
