// Text answer bodies in a declared character set: the result does not depend on how the body
// arrives in chunks, a declared set always gives valid UTF-8, and an undeclared one changes
// nothing.
#include "check.h"
#include "http/decode.h"

namespace {

std::string convert(const std::string& content_type, std::string_view body, std::size_t chunk) {
  vantor::http::CharsetDecoder decoder(content_type);
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += chunk) decoder.Feed(body.substr(at, chunk), out);
  decoder.Finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantor::fuzz::Input input(data, size);
  const std::size_t chunk = 1 + input.Byte() % 64;
  const std::string content_type(input.Word());
  const std::string_view body = input.Rest();

  const std::string whole = convert(content_type, body, body.size() + 1);
  VANTOR_FUZZ_CHECK(convert(content_type, body, chunk) == whole, content_type);
  VANTOR_FUZZ_CHECK(convert(content_type, body, 1) == whole, content_type);

  const std::string declared =
      vantor::http::DeclaredCharset(content_type, body.substr(0, vantor::http::kCharsetSniffBytes));
  if (declared.empty()) {
    VANTOR_FUZZ_CHECK(whole == body, content_type);
  } else {
    VANTOR_FUZZ_CHECK(vantor::fuzz::ValidUtf8(whole), content_type + " as " + declared);
  }
  return 0;
}
