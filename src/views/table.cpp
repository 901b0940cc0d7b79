#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "views/output.h"
#include "views/write.h"
#include "text/terminal.h"
#include "text/width.h"

namespace vantor::views {
namespace {

// Measuring a cell: its width when it has one line, else kSeveralLines (such cells, rare, are
// measured line by line when the table is laid out).
constexpr std::uint32_t kSeveralLines = UINT32_MAX;
// The widest width kept; wider cells count as this, well clear of the marker above.
constexpr std::uint32_t kWidestKept = UINT32_MAX - 2;

std::uint32_t lineWidth(std::string_view line, bool ambiguousWide) {
  const std::size_t width = text::DisplayWidth(line, ambiguousWide);
  return static_cast<std::uint32_t>(std::min<std::size_t>(width, kWidestKept));
}

std::uint32_t measureCell(std::string_view text, bool ambiguousWide) {
  // Most cells are one line of printable ASCII: a column a byte, found in one scan.
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') return kSeveralLines;
    ascii &= c >= 0x20 && c < 0x7f;
  }
  if (ascii) return static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kWidestKept));
  return lineWidth(text, ambiguousWide);
}

// The widest line of a cell of several lines, and how many lines it has beyond the first.
std::pair<std::size_t, std::uint32_t> measureLines(std::string_view text, bool ambiguousWide) {
  std::size_t widest = 0;
  std::uint32_t lines = 0;
  for (std::size_t newline; (newline = text.find('\n')) != std::string_view::npos; ++lines) {
    widest = std::max<std::size_t>(widest, lineWidth(text.substr(0, newline), ambiguousWide));
    text.remove_prefix(newline + 1);
  }
  return {std::max<std::size_t>(widest, lineWidth(text, ambiguousWide)), lines};
}

// Appends the lines of one row: cell c is `texts[c]`, measured as `known[c]` (its width, or
// kSeveralLines), padded to `widths[c]`; a tab after every cell, a blank after the last of a
// header. `texts` is used up.
void appendLines(std::string& out, std::span<std::string_view> texts,
                 std::span<const std::uint32_t> known, std::span<const std::size_t> widths,
                 std::uint32_t extraLines, bool header, bool ambiguousWide) {
  const std::size_t columns = texts.size();
  for (std::uint32_t l = 0; l <= extraLines; ++l) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::size_t used = 0;
      std::string_view& rest = texts[c];  // the lines of the cell not yet written
      if (known[c] != kSeveralLines) {
        if (l == 0) {
          out.append(rest);
          used = known[c];
        }
      } else if (rest.data() != nullptr) {  // null: the cell's lines are all written
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        out.append(line);
        used = lineWidth(line, ambiguousWide);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      }
      out.append(widths[c] - used, ' ');
      out.push_back(header && c + 1 == columns ? ' ' : '\t');
    }
    out.push_back('\n');
  }
}

// Lays out a table straight from its cells, without copying them: a first pass finds the column
// widths and row heights, a second writes the text in blocks of about 64 KiB from one buffer.
// `cellAt(r, c)` gives column c of row r (the header row, when there is one, is row 0); it is
// called twice per cell and must give the same text both times.
template <typename CellAt>
void layOut(std::ostream& w, std::size_t columns, std::size_t rows, bool hasHeader, CellAt cellAt) {
  // Read once per table: the locale decides how wide ambiguous characters are drawn.
  const bool ambiguousWide = text::AmbiguousWideFromEnvironment();

  std::vector<std::size_t> widths(columns, 0);
  // Per row, side by side: its lines beyond the first, then the width of each cell.
  const std::size_t stride = columns + 1;
  std::vector<std::uint32_t> measures(rows * stride);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string_view text = cellAt(r, c);
      const std::uint32_t width = measureCell(text, ambiguousWide);
      measures[r * stride + 1 + c] = width;
      if (width != kSeveralLines) {
        widths[c] = std::max<std::size_t>(widths[c], width);
        continue;
      }
      const auto [widest, lines] = measureLines(text, ambiguousWide);
      widths[c] = std::max(widths[c], widest);
      measures[r * stride] = std::max(measures[r * stride], lines);
    }
  }

  constexpr std::size_t kBlock = 64 * 1024;
  std::size_t lineBytes = 0;
  for (std::size_t width : widths) lineBytes += width + 1;
  std::string out;
  out.reserve(kBlock + lineBytes + 1);
  std::vector<std::string_view> texts(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    if (out.size() >= kBlock) {
      detail::emit(w, out);
      out.clear();
    }
    for (std::size_t c = 0; c < columns; ++c) texts[c] = cellAt(r, c);
    const std::uint32_t* measured = &measures[r * stride];
    appendLines(out, texts, {measured + 1, columns}, widths, measured[0], hasHeader && r == 0,
                ambiguousWide);
  }
  out.push_back('\n');
  detail::emit(w, out);
}

// A column of the listing: its header and how its cell is made from a row, in `scratch` where it
// is made anew (which holds the cell until the same column's next one is made).
struct Column {
  std::string_view header;
  std::string_view (*cell)(const Listing::Row& row, std::string& scratch);
};

template <std::string_view Listing::Row::*Text>
std::string_view textCell(const Listing::Row& row, std::string&) {
  return row.*Text;
}

std::string_view createdCell(const Listing::Row& row, std::string& scratch) {
  scratch.clear();
  row.created.AppendDateTime(scratch);
  return scratch;
}

using Row = Listing::Row;
constexpr std::array kUploadColumns = {
    Column{"UPLOAD-ID", textCell<&Row::id>},     Column{"DESCRIPTION", textCell<&Row::description>},
    Column{"EXPIRE", textCell<&Row::expire>},    Column{"CONTEXT", textCell<&Row::context>},
    Column{"CREATED", createdCell},              Column{"FILE", textCell<&Row::file>},
};
constexpr std::array kFormColumns = {
    Column{"FORM-ID", textCell<&Row::id>},       Column{"DESCRIPTION", textCell<&Row::description>},
    Column{"EXPIRE", textCell<&Row::expire>},    Column{"CONTEXT", textCell<&Row::context>},
    Column{"CREATED", createdCell},              Column{"NOTIFY", textCell<&Row::file>},
};

}  // namespace

Error CheckResponse(const records::ReadResult& read) {
  if (read.recordsError) {
    return Error("Could not unmarshall JSON response: " + read.recordsError.message());
  }
  if (!read.envelope.Success) return Error(read.envelope.Message);
  return {};
}

void Listing::ListReset(records::RecordList list) {
  if (list == list_) rows_.clear();
  inList_ = false;
}

void Listing::StartRecord(records::RecordList list) {
  inList_ = list == list_;
  if (inList_) rows_.emplace_back();
}

void Listing::Text(records::TextField field, records::Piece piece) {
  if (!inList_) return;
  std::string_view Row::*member = nullptr;
  switch (field) {
    case records::TextField::Id:
      member = &Row::id;
      break;
    case records::TextField::Description:
      member = &Row::description;
      break;
    case records::TextField::Expire:
      member = &Row::expire;
      break;
    case records::TextField::Context:
      member = &Row::context;
      break;
    case records::TextField::File:
    case records::TextField::Notify:
      member = &Row::file;
      break;
    case records::TextField::Url:
      return;  // not shown
  }
  // Outside text is shown, never obeyed: a text with control characters is kept in its escaped
  // form. A text that is not the body's own bytes is valid during this call only.
  std::optional<std::string> escaped;
  if (!piece.printableAscii) escaped = text::TerminalEscaped(piece.text);
  if (escaped) {
    rows_.back().*member = copies_.emplace_back(std::move(*escaped));
  } else {
    rows_.back().*member =
        piece.inBody ? piece.text : std::string_view(copies_.emplace_back(piece.text));
  }
}

records::Timestamp& Listing::Created() {
  return inList_ ? rows_.back().created : RecordSink::Created();
}

Error Listing::Respond(std::ostream& w, const records::ReadResult& read) {
  if (Error err = CheckResponse(read)) return err;
  const std::string& message = read.envelope.Message;
  if (!message.empty()) detail::emit(w, text::TerminalSafe(message) + "\n");
  const std::span<const Column> columns =
      list_ == records::RecordList::Uploads ? std::span<const Column>(kUploadColumns)
                                           : std::span<const Column>(kFormColumns);
  // Oldest creation second first; records of the same second keep the server's order.
  std::vector<std::pair<std::int64_t, const Row*>> order;
  order.reserve(rows_.size());
  for (const Row& row : rows_) order.emplace_back(row.created.Unix(), &row);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> scratch(columns.size());
  layOut(w, columns.size(), order.size() + 1, true,
         [&](std::size_t r, std::size_t c) -> std::string_view {
           if (r == 0) return columns[c].header;
           return columns[c].cell(*order[r - 1].second, scratch[c]);
         });
  return {};
}

}  // namespace vantor::views
