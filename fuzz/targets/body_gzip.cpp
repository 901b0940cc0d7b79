// Gzip answer bodies: how a body is cut into chunks never changes what it decodes to, and every
// text compressed here (in one member or two) comes back exactly.
#include <zlib.h>

#include "check.h"
#include "http/decode.h"

namespace {

struct Decoded {
  std::string Out;
  bool Failed = false;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

Decoded decode(std::string_view body, std::size_t chunk) {
  vantor::http::GzipDecoder decoder;
  Decoded result;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    if (decoder.Feed(body.substr(at, chunk), result.Out)) {
      result.Failed = true;
      return result;
    }
  }
  result.Failed = static_cast<bool>(decoder.Finish());
  return result;
}

std::string gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  VANTOR_FUZZ_CHECK(status == Z_STREAM_END, "deflate did not finish");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantor::fuzz::Input input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::size_t chunk = 1 + input.Byte();
  const std::uint8_t cut = input.Byte();
  const std::string_view rest = input.Rest();

  if ((mode & 1) == 0) {
    // Any bytes as a gzip body.
    const Decoded whole = decode(rest, rest.size() + 1);
    VANTOR_FUZZ_CHECK(decode(rest, chunk) == whole, "chunked decoding differs");
    VANTOR_FUZZ_CHECK(decode(rest, 1) == whole, "byte-wise decoding differs");
    if (rest.empty()) VANTOR_FUZZ_CHECK(!whole.Failed && whole.Out.empty(), "empty body");
    return 0;
  }
  // A body we compressed ourselves, as one member or as two in a row.
  const std::size_t split = rest.empty() ? 0 : cut % (rest.size() + 1);
  const std::string body =
      (mode & 2) ? gzip(rest.substr(0, split)) + gzip(rest.substr(split)) : gzip(rest);
  const Decoded got = decode(body, chunk);
  VANTOR_FUZZ_CHECK(!got.Failed, "a well-formed body failed");
  VANTOR_FUZZ_CHECK(got.Out == rest, "a well-formed body decoded to other bytes");
  // Cut short, it must fail rather than pass for a complete body.
  if (body.size() > 1) {
    const Decoded cut_short = decode(std::string_view(body).substr(0, body.size() - 1), chunk);
    VANTOR_FUZZ_CHECK(cut_short.Failed, "a truncated body was taken as complete");
  }
  return 0;
}
