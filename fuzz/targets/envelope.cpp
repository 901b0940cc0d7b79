// The status envelope of an answer body, and the judgement of an answer built on it.
#include <nlohmann/json.hpp>

#include "api/response.h"
#include "check.h"
#include "config/config.h"
#include "records/answer_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantor::fuzz::Input input(data, size);
  const int status = 100 + input.Byte() * 2;  // 100..610: every class, and past them
  const std::string_view body = input.Rest();
  const std::string shown(body.substr(0, 200));

  const vantor::records::ReadResult read = vantor::records::ReadAnswer(body, nullptr);
  const vantor::Error& err = read.EnvelopeError;
  const vantor::records::Envelope& envelope = read.Envelope;
  // Only JSON decodes. Bytes that are not UTF-8 and escaped lone surrogates inside strings are
  // read as U+FFFD, so the reference judges only bodies that have neither.
  const bool surrogate_escape =
      body.find("\\ud") != std::string_view::npos || body.find("\\uD") != std::string_view::npos;
  // A number of any size is valid JSON to us; the reference refuses one beyond a double's range,
  // which it tells from broken syntax.
  if (!err && vantor::fuzz::ValidUtf8(body) && !surrogate_escape &&
      !nlohmann::json::accept(body.begin(), body.end())) {
    bool overflow = false;
    try {
      const auto parsed = nlohmann::json::parse(body.begin(), body.end());
      (void)parsed;
    } catch (const nlohmann::json::out_of_range&) {
      overflow = true;
    } catch (const nlohmann::json::exception&) {
    }
    VANTOR_FUZZ_CHECK(overflow, shown);
  }

  vantor::config::Config config;
  vantor::http::Answer answer;
  answer.StatusCode = status;
  answer.Status = std::to_string(status) + " Whatever";
  answer.Body = vantor::base::ByteBuffer(body);
  const vantor::Error judged = vantor::api::HandleResponse(config, answer);
  // Success needs a 2xx status and a decoded envelope that says so; every failure says something.
  if (!judged) {
    VANTOR_FUZZ_CHECK(status >= 200 && status <= 299 && !err && envelope.Success, shown);
  } else {
    VANTOR_FUZZ_CHECK(!judged.message().empty(), shown);
  }
  return 0;
}
