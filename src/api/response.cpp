#include "api/response.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vantor::api {
namespace {

bool successStatus(const http::Answer& answer) {
  return answer.StatusCode >= 200 && answer.StatusCode <= 299;
}

vantor::Error judge(const config::Config& config, const http::Answer& answer,
                    const records::ReadResult& read) {
  if (config.Debug) {
    std::ostream& out = *http::CurrentSeams().Out;
    out << http::BlameLine(answer.Timing) << "\n"
        << "----------\n"
        << http::TraceRecord(answer.Timing) << "\n";
    out.flush();
  }
  // A body that is no envelope counts as its whole text; what the reading filled in stays.
  const std::string_view message =
      read.EnvelopeError ? answer.Body.View() : std::string_view(read.Envelope.Message);
  if (successStatus(answer)) {
    if (read.Envelope.Success) return {};
    if (!message.empty()) return vantor::Error(std::string(message));
    return vantor::Error("Unknown error");
  }
  return vantor::Error(fmt::format("bad response: {} ({})", answer.Status, message));
}

}  // namespace

vantor::Error HandleResponse(const config::Config& config, const http::Answer& answer) {
  // The body is read where it lies when its buffer has room for the reader's padding (as a body
  // received from the server has); only another one is copied for the reading.
  records::ReadOptions options;
  options.Padded = answer.Body.capacity() - answer.Body.size() >= records::kReadPadding;
  return judge(config, answer, records::ReadAnswer(answer.Body, nullptr, options));
}

vantor::Error HandleResponse(const config::Config& config, http::Answer& answer,
                             records::RecordSink* sink, records::ReadResult& read,
                             std::function<bool()> stop) {
  // A body received from the server has the room already.
  if (answer.Body.capacity() - answer.Body.size() < records::kReadPadding) {
    answer.Body.Reserve(answer.Body.size() + records::kReadPadding);
  }
  records::ReadOptions options;
  options.Padded = true;
  options.Stop = std::move(stop);
  read = records::ReadAnswer(answer.Body, successStatus(answer) ? sink : nullptr, options);
  return judge(config, answer, read);
}

}  // namespace vantor::api
