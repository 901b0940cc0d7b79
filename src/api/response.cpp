#include "api/response.h"

#include <fmt/format.h>

namespace vantor::api {
namespace {

vantor::Error envelopeOf(const records::ReadResult& read, Response& response) {
  response.Code = read.envelope.Code;
  response.Success = read.envelope.Success;
  response.Message = read.envelope.Message;
  return read.envelopeError;
}

}  // namespace

vantor::Error DecodeResponse(std::string_view body, Response& response) {
  return envelopeOf(records::ReadAnswer(body, nullptr), response);
}

vantor::Error HandleResponse(const config::Config& config, const http::Answer& answer) {
  // The body is read where it lies when its buffer has room for the reader's padding (as a body
  // received from the server has); only another one is copied for the reading.
  records::ReadOptions options;
  options.padded = answer.Body.capacity() - answer.Body.size() >= records::kReadPadding;
  return HandleResponse(config, answer, records::ReadAnswer(answer.Body, nullptr, options));
}

vantor::Error HandleResponse(const config::Config& config, const http::Answer& answer,
                             const records::ReadResult& read) {
  if (config.Debug) {
    std::ostream& out = *http::CurrentSeams().out;
    out << http::BlameLine(answer.Timing) << "\n"
        << "----------\n"
        << http::TraceRecord(answer.Timing) << "\n";
    out.flush();
  }
  Response response;
  if (envelopeOf(read, response)) response.Message = answer.Body;
  if (answer.StatusCode >= 200 && answer.StatusCode <= 299) {
    if (response.Success) return {};
    if (!response.Message.empty()) return vantor::Error(response.Message);
    return vantor::Error("Unknown error");
  }
  return vantor::Error(fmt::format("bad response: {} ({})", answer.Status, response.Message));
}

}  // namespace vantor::api
