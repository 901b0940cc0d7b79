// Answer bodies into records: whatever decodes can be written back, and what is written back
// decodes to the same records.
#include <cstdlib>

#include "check.h"
#include "records/types.h"

namespace {

using vantor::records::Form;
using vantor::records::Timestamp;
using vantor::records::Upload;

// RFC 3339 times must come back exactly. Times written as Unix seconds go through a double, so a
// second round may differ by a rounding step; and one outside the 64-bit nanosecond range (the
// zero time of a record without one, say) is written wrapped around, so it cannot come back.
bool sameTime(const Timestamp& a, const Timestamp& b) {
  if (a.IsRfc3339() != b.IsRfc3339()) return false;
  if (a.IsRfc3339()) {
    return a.Unix() == b.Unix() && a.Nanosecond() == b.Nanosecond() && a.Offset() == b.Offset();
  }
  constexpr std::int64_t kNanosecondRange = 9'223'372'035;  // seconds, with a second to spare
  if (a.Unix() < -kNanosecondRange || a.Unix() > kNanosecondRange) return true;
  return std::llabs(a.Unix() - b.Unix()) <= 1;
}

bool same(const Upload& a, const Upload& b) {
  return a.Type == b.Type && a.Id == b.Id && a.Expire == b.Expire && a.File == b.File &&
         a.Members == b.Members && sameTime(a.Created, b.Created) && a.Context == b.Context &&
         a.Description == b.Description && a.Url == b.Url;
}

bool same(const Form& a, const Form& b) {
  return a.Type == b.Type && a.Id == b.Id && a.Expire == b.Expire &&
         a.Description == b.Description && sameTime(a.Created, b.Created) &&
         a.Context == b.Context && a.Url == b.Url && a.Notify == b.Notify;
}

template <typename T>
bool sameList(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i] || !b[i]) {
      if (a[i] || b[i]) return false;
    } else if (!same(*a[i], *b[i])) {
      return false;
    }
  }
  return true;
}

template <typename Record, typename DecodeFn, typename EncodeFn>
void roundTrip(std::string_view in, DecodeFn decode, EncodeFn encode) {
  Record first;
  if (decode(in, first)) return;
  const auto written = encode(first);
  VANTOR_FUZZ_CHECK(written.has_value(), written.error().message());
  Record second;
  const vantor::Error again = decode(*written, second);
  VANTOR_FUZZ_CHECK(!again, *written + " -> " + again.message());
  VANTOR_FUZZ_CHECK(same(first, second), *written);
  // Decoding the same body again over the decoded record keeps the decoded context.
  Record over = first;
  const vantor::Error over_again = decode(in, over);
  VANTOR_FUZZ_CHECK(!over_again && over.Context == first.Context, std::string(in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor::records;
  const std::string_view in = vantor::fuzz::AsText(data, size);

  if (auto response = DecodeResponse(in)) {
    const auto written = EncodeResponse(*response);
    VANTOR_FUZZ_CHECK(written.has_value(), written.error().message());
    const auto again = DecodeResponse(*written);
    VANTOR_FUZZ_CHECK(again.has_value(), *written + " -> " + again.error().message());
    VANTOR_FUZZ_CHECK(again->Success == response->Success && again->Message == response->Message &&
                          again->Code == response->Code,
                      *written);
    VANTOR_FUZZ_CHECK(sameList(response->Uploads, again->Uploads), *written);
    VANTOR_FUZZ_CHECK(sameList(response->Forms, again->Forms), *written);
  }

  roundTrip<Upload>(in, DecodeUpload, EncodeUpload);
  roundTrip<Form>(in, DecodeForm, EncodeForm);
  return 0;
}
