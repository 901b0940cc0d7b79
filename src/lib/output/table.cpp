#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/output/output.h"
#include "lib/output/write.h"
#include "text/width.h"

namespace vantor::output {
namespace {

// Lays out a table straight from its cells, without copying them: a first pass measures every
// line of every cell, a second writes the text. `cell(r, c)` gives the text of row r (the header
// row first, when there is one) and column c; it is called twice per cell and must give the same
// text both times. The width of a one-line cell is kept from the first pass; a cell of several
// lines (rare) is measured again.
template <typename Cell>
void layOut(std::ostream& w, std::size_t columns, std::size_t rows, bool hasHeader, Cell cell) {
  // Read once per table: the locale decides how wide ambiguous characters are drawn.
  const bool ambiguousWide = text::AmbiguousWideFromEnvironment();
  constexpr std::uint32_t kSeveralLines = UINT32_MAX;

  std::vector<std::size_t> widths(columns, 0);
  std::vector<std::uint32_t> cellWidths(rows * columns);
  std::vector<std::uint32_t> heights(rows, 1);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::string_view text = cell(r, c);
      std::uint32_t lines = 0;
      std::size_t widest = 0;
      for (;;) {
        const std::size_t newline = text.find('\n');
        widest = std::max(widest, text::DisplayWidth(text.substr(0, newline), ambiguousWide));
        ++lines;
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
      }
      widths[c] = std::max(widths[c], widest);
      heights[r] = std::max(heights[r], lines);
      cellWidths[r * columns + c] =
          lines == 1 ? static_cast<std::uint32_t>(std::min<std::size_t>(widest, kSeveralLines - 1))
                     : kSeveralLines;
    }
  }

  std::size_t lineBytes = 0;
  for (std::size_t width : widths) lineBytes += width + 1;
  std::size_t totalLines = 0;
  for (std::uint32_t height : heights) totalLines += height;
  std::string out;
  out.reserve(lineBytes * totalLines + 1);
  std::vector<std::string_view> rest(columns);  // the lines of each cell not yet written
  for (std::size_t r = 0; r < rows; ++r) {
    const bool header = hasHeader && r == 0;
    for (std::size_t c = 0; c < columns; ++c) rest[c] = cell(r, c);
    for (std::uint32_t l = 0; l < heights[r]; ++l) {
      for (std::size_t c = 0; c < columns; ++c) {
        std::size_t used = 0;
        const std::uint32_t known = cellWidths[r * columns + c];
        if (known != kSeveralLines) {
          if (l == 0) {
            out.append(rest[c]);
            used = known;
          }
        } else if (rest[c].data() != nullptr) {  // null: the cell's lines are all written
          const std::size_t newline = rest[c].find('\n');
          const std::string_view line = rest[c].substr(0, newline);
          out.append(line);
          used = text::DisplayWidth(line, ambiguousWide);
          rest[c] = newline == std::string_view::npos ? std::string_view()
                                                      : rest[c].substr(newline + 1);
        }
        out.append(widths[c] - used, ' ');
        out.push_back(header && c + 1 == columns ? ' ' : '\t');
      }
      out.push_back('\n');
    }
  }
  out.push_back('\n');
  detail::emit(w, out);
}

// Stable sort on the whole creation second. The keys are read once into a compact list, so the
// sort does not chase a pointer per comparison. Null elements go first (they are skipped when the
// rows are made).
template <typename Record>
void sortByCreationSecond(std::vector<std::shared_ptr<Record>>& records) {
  struct Key {
    bool present;
    std::int64_t second;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    keys.push_back({record != nullptr, record ? record->Created.Unix() : 0, i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.present != b.present) return !a.present;
    return a.second < b.second;
  });
  std::vector<std::shared_ptr<Record>> sorted;
  sorted.reserve(records.size());
  for (const Key& key : keys) sorted.push_back(std::move(records[key.index]));
  records = std::move(sorted);
}

// The CREATED cell of a row: date and time to the second, a few dozen bytes at most.
class ShortText {
 public:
  explicit ShortText(std::string_view text)
      : size_(static_cast<std::uint8_t>(std::min(text.size(), sizeof data_))) {
    std::copy_n(text.data(), size_, data_);
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[31];
  std::uint8_t size_;
};

// Headers and the records' own texts go into the table as they are; only the creation times are
// written out, once each.
template <typename Record, typename LastCell>
Error respondTable(std::ostream& w, std::string_view body,
                   std::vector<std::shared_ptr<Record>> common::Response::*list,
                   std::string_view firstHeader, std::string_view lastHeader, LastCell lastCell) {
  auto response = GetResponse(body);
  if (!response) return response.error();
  if (!response->Message.empty()) detail::emit(w, response->Message + "\n");

  auto& records = (*response).*list;
  sortByCreationSecond(records);
  std::size_t nulls = 0;
  while (nulls < records.size() && !records[nulls]) ++nulls;  // sorted first
  std::vector<ShortText> created;
  created.reserve(records.size() - nulls);
  for (std::size_t i = nulls; i < records.size(); ++i) {
    created.emplace_back(records[i]->Created.DateTime());
  }
  const std::array<std::string_view, 6> headers = {firstHeader, "DESCRIPTION", "EXPIRE",
                                                   "CONTEXT",   "CREATED",     lastHeader};
  layOut(w, headers.size(), created.size() + 1, true,
         [&](std::size_t r, std::size_t c) -> std::string_view {
           if (r == 0) return headers[c];
           const Record& record = *records[nulls + r - 1];
           switch (c) {
             case 0:
               return record.Id;
             case 1:
               return record.Description;
             case 2:
               return record.Expire;
             case 3:
               return record.Context;
             case 4:
               return created[r - 1].view();
             default:
               return lastCell(record);
           }
         });
  return {};
}

}  // namespace

std::expected<common::Response, Error> GetResponse(std::string_view body) {
  auto response = common::DecodeResponse(body);
  if (!response) {
    return std::unexpected(
        Error("Could not unmarshall JSON response: " + response.error().message()));
  }
  if (!response->Success) return std::unexpected(Error(response->Message));
  return response;
}

void WriteTable(std::ostream& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  std::size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  const bool hasHeader = !headers.empty();
  layOut(w, columns, rows.size() + (hasHeader ? 1 : 0), hasHeader,
         [&](std::size_t r, std::size_t c) -> std::string_view {
           const std::vector<std::string>& texts = hasHeader ? (r == 0 ? headers : rows[r - 1])
                                                             : rows[r];
           return c < texts.size() ? std::string_view(texts[c]) : std::string_view();
         });
}

Error UploadsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, &common::Response::Uploads, "UPLOAD-ID", "FILE",
                      [](const common::Upload& u) -> std::string_view { return u.File; });
}

Error FormsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, &common::Response::Forms, "FORM-ID", "NOTIFY",
                      [](const common::Form& f) -> std::string_view { return f.Notify; });
}

}  // namespace vantor::output
