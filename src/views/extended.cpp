#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "records/utils.h"
#include "text/terminal.h"
#include "views/output.h"
#include "views/write.h"

namespace vantor::views {
namespace {

// One detail line: the label right-aligned in twelve columns, a colon, a blank, the value as is
// but made safe for the terminal (the server chose it).
void appendLine(std::string& out, std::string_view label, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "{:>12}: {}\n", label, text::TerminalSafe(value));
}

}  // namespace

std::string prepareExpire(const std::string& expire, const records::Timestamp& start) {
  if (expire == "asap") return "On first access";
  // Durations saturate at the 64-bit limit, and so does the sum: a huge setting stays far in the
  // future instead of wrapping into the past.
  std::int64_t moment = 0;
  if (__builtin_add_overflow(start.Unix(), records::Duration2int(expire), &moment)) {
    moment = std::numeric_limits<std::int64_t>::max();
  }
  return records::LocalDateTimeOfUnix(moment);
}

void WriteExtended(std::ostream& w, const records::Response& response) {
  std::string out;
  for (const auto& upload : response.Uploads) {
    if (!upload) continue;
    appendLine(out, "Upload-Id", upload->Id);
    appendLine(out, "Description", upload->Description);
    appendLine(out, "Expire", prepareExpire(upload->Expire, upload->Created));
    appendLine(out, "Context", upload->Context);
    appendLine(out, "Created", upload->Created.String());
    appendLine(out, "Filename", upload->File);
    appendLine(out, "Url", upload->Url);
    out.push_back('\n');
  }
  for (const auto& form : response.Forms) {
    if (!form) continue;
    appendLine(out, "Form-Id", form->Id);
    appendLine(out, "Description", form->Description);
    appendLine(out, "Expire", prepareExpire(form->Expire, form->Created));
    appendLine(out, "Context", form->Context);
    appendLine(out, "Created", form->Created.String());
    appendLine(out, "Notify", form->Notify);
    appendLine(out, "Url", form->Url);
    out.push_back('\n');
  }
  detail::emit(w, out);
}

Error RespondExtended(std::ostream& w, const records::ReadResult& read,
                      const records::Response& records) {
  if (Error err = CheckResponse(read)) return err;
  if (!read.Envelope.Message.empty()) {
    detail::emit(w, text::TerminalSafe(read.Envelope.Message) + "\n");
  }
  WriteExtended(w, records);
  return {};
}

}  // namespace vantor::views
