#include "lib/client/response.h"

#include <fmt/format.h>

#include <string>

namespace vantor::client {
namespace {

bool successStatus(const Answer& answer) {
  return answer.StatusCode >= 200 && answer.StatusCode <= 299;
}

vantor::Error judge(const cfg::Config& config, const Answer& answer,
                    const common::ReadResult& read) {
  if (config.Debug) {
    std::ostream& out = *CurrentSeams().out;
    out << BlameLine(answer.Timing) << "\n"
        << "----------\n"
        << TraceRecord(answer.Timing) << "\n";
    out.flush();
  }
  // A body that is no envelope counts as its whole text; what the reading filled in stays.
  const std::string& message = read.envelopeError ? answer.Body : read.envelope.Message;
  if (successStatus(answer)) {
    if (read.envelope.Success) return {};
    if (!message.empty()) return vantor::Error(message);
    return vantor::Error("Unknown error");
  }
  return vantor::Error(fmt::format("bad response: {} ({})", answer.Status, message));
}

}  // namespace

vantor::Error HandleResponse(const cfg::Config& config, const Answer& answer) {
  // The body is read where it lies when its buffer has room for the reader's padding (as a body
  // received from the server has); only another one is copied for the reading.
  common::ReadOptions options;
  options.padded = answer.Body.capacity() - answer.Body.size() >= common::kReadPadding;
  return judge(config, answer, common::ReadAnswer(answer.Body, nullptr, options));
}

vantor::Error HandleResponse(const cfg::Config& config, Answer& answer, common::RecordSink* sink,
                             common::ReadResult& read, std::function<bool()> stop) {
  common::PadForReading(answer.Body);
  common::ReadOptions options;
  options.padded = true;
  options.stop = std::move(stop);
  read = common::ReadAnswer(answer.Body, successStatus(answer) ? sink : nullptr, options);
  return judge(config, answer, read);
}

}  // namespace vantor::client
