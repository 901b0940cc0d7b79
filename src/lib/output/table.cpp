#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/output/output.h"
#include "lib/output/write.h"
#include "text/terminal.h"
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

// Headers and the rows' own texts go into the table as they are; only the creation times are
// written out, once each. The rows are sorted in place.
void writeRows(std::ostream& w, std::vector<Listing::Row>& rows, std::string_view firstHeader,
               std::string_view lastHeader) {
  std::stable_sort(rows.begin(), rows.end(), [](const Listing::Row& a, const Listing::Row& b) {
    return a.created.Unix() < b.created.Unix();
  });
  std::vector<ShortText> created;
  created.reserve(rows.size());
  for (const Listing::Row& row : rows) created.emplace_back(row.created.DateTime());
  const std::array<std::string_view, 6> headers = {firstHeader, "DESCRIPTION", "EXPIRE",
                                                   "CONTEXT",   "CREATED",     lastHeader};
  layOut(w, headers.size(), rows.size() + 1, true,
         [&](std::size_t r, std::size_t c) -> std::string_view {
           if (r == 0) return headers[c];
           const Listing::Row& row = rows[r - 1];
           switch (c) {
             case 0:
               return row.id;
             case 1:
               return row.description;
             case 2:
               return row.expire;
             case 3:
               return row.context;
             case 4:
               return created[r - 1].view();
             default:
               return row.last;
           }
         });
}

Error respondTable(std::ostream& w, std::string_view body, common::RecordList list) {
  Listing listing(list);
  const common::ReadResult read = common::ReadAnswer(body, &listing);
  return listing.Respond(w, read.recordsError);
}

}  // namespace

std::expected<common::Response, Error> GetResponse(std::string_view body) {
  return CheckResponse(common::DecodeResponse(body));
}

std::expected<common::Response, Error> CheckResponse(
    std::expected<common::Response, Error> response) {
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
  return respondTable(w, body, common::RecordList::Uploads);
}

Error FormsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, common::RecordList::Forms);
}

void Listing::ListReset(common::RecordList list) {
  if (list == list_) rows_.clear();
  inList_ = false;
}

void Listing::StartRecord(common::RecordList list) {
  inList_ = list == list_;
  if (inList_) rows_.emplace_back();
}

void Listing::Text(common::TextField field, common::Piece piece) {
  if (!inList_) return;
  // Outside text is shown, never obeyed: a cell with control characters keeps its escaped form.
  std::optional<std::string> safe = text::TerminalEscaped(piece.text);
  if (safe) piece = common::Piece{*safe, false};
  Row& row = rows_.back();
  switch (field) {
    case common::TextField::Id:
      row.id = keep(piece);
      break;
    case common::TextField::Description:
      row.description = keep(piece);
      break;
    case common::TextField::Expire:
      row.expire = keep(piece);
      break;
    case common::TextField::Context:
      row.context = keep(piece);
      break;
    case common::TextField::File:
    case common::TextField::Notify:
      row.last = keep(piece);
      break;
    case common::TextField::Url:
      break;  // not shown
  }
}

common::Timestamp& Listing::Created() {
  return inList_ ? rows_.back().created : RecordSink::Created();
}

std::string_view Listing::keep(common::Piece piece) {
  if (piece.inBody || piece.text.empty()) return piece.text;
  constexpr std::size_t kBlock = 64 * 1024;
  const std::size_t size = piece.text.size();
  char* at = nullptr;
  if (size > kBlock / 4) {
    // A long text gets a block of its own, so the current block's rest is not wasted.
    at = blocks_.emplace_back(new char[size]).get();
  } else {
    if (blockLeft_ < size) {
      block_ = blocks_.emplace_back(new char[kBlock]).get();
      blockLeft_ = kBlock;
    }
    at = block_ + (kBlock - blockLeft_);
    blockLeft_ -= size;
  }
  std::copy_n(piece.text.data(), size, at);
  return {at, size};
}

Error Listing::Respond(std::ostream& w, const Error& recordsError) {
  if (recordsError) return Error("Could not unmarshall JSON response: " + recordsError.message());
  if (!success_) return Error(message_);
  if (!message_.empty()) detail::emit(w, text::TerminalSafe(message_) + "\n");
  const bool uploads = list_ == common::RecordList::Uploads;
  writeRows(w, rows_, uploads ? "UPLOAD-ID" : "FORM-ID", uploads ? "FILE" : "NOTIFY");
  return {};
}

}  // namespace vantor::output
