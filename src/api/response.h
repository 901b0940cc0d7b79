// Answer judgement: HandleResponse.
//
// HandleResponse looks at the HTTP status first and at the JSON status envelope (records::Envelope,
// read by records::ReadAnswer) second, and turns an answer into success or one error: the server's
// message (or the whole body when it is no envelope) for a 2xx answer without success, "Unknown
// error" when that text is empty, and "bad response: <status> (<message>)" for every other status.
// In debug mode it first prints the blame line, "----------" and the trace record of the answer.
#pragma once

#include <functional>

#include "config/config.h"
#include "records/answer_reader.h"
#include "base/error.h"
#include "http/request.h"

namespace vantor::api {

// Reads config.Debug only; the debug prints go to CurrentSeams().out.
vantor::Error HandleResponse(const config::Config& config, const http::Answer& answer);
// The same judgement, made in the one pass over answer.Body that also reads the records for the
// view that follows: `sink` (none when no view follows) receives the records of a 2xx answer and
// `read` gets the envelope and the errors of the pass. `stop` may end the pass early (an error).
vantor::Error HandleResponse(const config::Config& config, http::Answer& answer, records::RecordSink* sink,
                             records::ReadResult& read, std::function<bool()> stop = {});

}  // namespace vantor::api
