#include "lib/client/response.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "text/ascii.h"

namespace vantor::client {
vantor::Error DecodeResponse(std::string_view body, Response& response) {
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    return vantor::Error(e.what());
  }
  if (document.is_null()) return {};  // null decodes into nothing, without complaint
  if (!document.is_object()) return vantor::Error("json: cannot unmarshal into a status envelope");
  vantor::Error mismatch;
  const auto wrong = [&](std::string_view key) {
    if (!mismatch) mismatch = vantor::Error(fmt::format("json: wrong type for field {}", key));
  };
  for (const auto& [key, value] : document.items()) {
    if (value.is_null()) continue;  // null leaves a field as it was
    if (text::EqualFold(key, "code")) {
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        response.Code = value.get<std::int64_t>();
      } else if (value.is_number_unsigned() &&
                 value.get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        response.Code = static_cast<std::int64_t>(value.get<std::uint64_t>());
      } else {
        wrong(key);
      }
    } else if (text::EqualFold(key, "success")) {
      if (value.is_boolean()) {
        response.Success = value.get<bool>();
      } else {
        wrong(key);
      }
    } else if (text::EqualFold(key, "message")) {
      if (value.is_string()) {
        response.Message = value.get<std::string>();
      } else {
        wrong(key);
      }
    }
  }
  return mismatch;
}

vantor::Error HandleResponse(const cfg::Config& config, const Answer& answer) {
  if (config.Debug) {
    std::ostream& out = *CurrentSeams().out;
    out << BlameLine(answer.Timing) << "\n"
        << "----------\n"
        << TraceRecord(answer.Timing) << "\n";
    out.flush();
  }
  Response response;
  if (DecodeResponse(answer.Body, response)) response.Message = answer.Body;
  if (answer.StatusCode >= 200 && answer.StatusCode <= 299) {
    if (response.Success) return {};
    if (!response.Message.empty()) return vantor::Error(response.Message);
    return vantor::Error("Unknown error");
  }
  return vantor::Error(fmt::format("bad response: {} ({})", answer.Status, response.Message));
}

}  // namespace vantor::client
