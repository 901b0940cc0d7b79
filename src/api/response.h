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

#include "base/error.h"
#include "config/config.h"
#include "http/request.h"
#include "records/answer_reader.h"

namespace vantor::api {

// The status envelope; all three keys are optional and matched without regard to case.
struct Response {
  std::int64_t Code = 0;  // "code": decoded, never consulted
  bool Success = false;   // "success"
  std::string Message;    // "message"
};

// Decodes `body` into `response` by ordinary JSON rules: members of the right type are filled even
// when another one has the wrong type; an error when the body is not JSON, is not an object, or
// holds a value of the wrong type (broken syntax fills nothing).
vantor::Error DecodeResponse(std::string_view body, Response& response);

// Reads config.Debug only; the debug prints go to CurrentSeams().out.
vantor::Error HandleResponse(const config::Config& config, const http::Answer& answer);
// The same judgement with the envelope of a pass over answer.Body that was made already (the
// pass that also read the records for the view), so the body is read only once.
vantor::Error HandleResponse(const config::Config& config, const http::Answer& answer,
                             const records::ReadResult& read);

}  // namespace vantor::api
