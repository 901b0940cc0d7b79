#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/terminal.h"
#include "text/width.h"
#include "views/output.h"
#include "views/write.h"

namespace vantor::views {
namespace {

// Measuring a cell: its width when it has one line, else kSeveralLines (such cells, rare, are
// measured line by line when the table is laid out).
constexpr std::uint32_t kSeveralLines = UINT32_MAX;
// The widest width kept; wider cells count as this, well clear of the marker above.
constexpr std::uint32_t kWidestKept = UINT32_MAX - 2;

std::uint32_t lineWidth(std::string_view line, bool ambiguous_wide) {
  const std::size_t width = text::DisplayWidth(line, ambiguous_wide);
  return static_cast<std::uint32_t>(std::min<std::size_t>(width, kWidestKept));
}

std::uint32_t measureCell(std::string_view text, bool ambiguous_wide) {
  // Most cells are one line of printable ASCII: a column a byte, found in one scan.
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') return kSeveralLines;
    ascii &= c >= 0x20 && c < 0x7f;
  }
  if (ascii) return static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kWidestKept));
  return lineWidth(text, ambiguous_wide);
}

// The widest line of a cell of several lines, and how many lines it has beyond the first.
std::pair<std::size_t, std::uint32_t> measureLines(std::string_view text, bool ambiguous_wide) {
  std::size_t widest = 0;
  std::uint32_t lines = 0;
  for (std::size_t newline; (newline = text.find('\n')) != std::string_view::npos; ++lines) {
    widest = std::max<std::size_t>(widest, lineWidth(text.substr(0, newline), ambiguous_wide));
    text.remove_prefix(newline + 1);
  }
  return {std::max<std::size_t>(widest, lineWidth(text, ambiguous_wide)), lines};
}

// One cell as the layout needs it: its text and its measure (measureCell's).
struct Cell {
  std::string_view Text;
  std::uint32_t Width = 0;
};

// The text of a table on its way out: written in blocks of about 64 KiB from one buffer.
class OutBuffer {
 public:
  explicit OutBuffer(std::ostream& w) : w_(w) {}
  ~OutBuffer() { flush(); }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  // Room for `n` more bytes; Commit says how many were written.
  char* Room(std::size_t n) {
    if (used_ + n > capacity_) {
      flush();
      if (n > capacity_) {
        capacity_ = std::max(n, kBlock);
        data_ = std::make_unique_for_overwrite<char[]>(capacity_);
      }
    }
    return data_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  void flush() {
    if (used_ > 0) detail::emit(w_, std::string_view(data_.get(), used_));
    used_ = 0;
  }

  std::ostream& w_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Appends the lines of one row, each cell padded to `widths[c]`; a tab after every cell, a blank
// after the last of a header. A cell of several lines is split at its newlines, so that the row
// is as many lines high as its highest cell. `cells` is used up.
void appendRow(OutBuffer& out, std::span<Cell> cells, std::span<const std::size_t> widths,
               std::size_t line_bytes, bool header, bool ambiguous_wide) {
  const std::size_t columns = cells.size();
  std::size_t extra_lines = 0;
  std::size_t text_bytes = 0;
  for (const Cell& cell : cells) {
    text_bytes += cell.Text.size();
    if (cell.Width == kSeveralLines) {
      extra_lines = std::max<std::size_t>(
          extra_lines,
          static_cast<std::size_t>(std::count(cell.Text.begin(), cell.Text.end(), '\n')));
    }
  }
  // Each line holds at most every column's width of padding and its separators.
  char* p = out.Room(text_bytes + (extra_lines + 1) * line_bytes);
  const auto put = [&p](std::string_view text) {
    if (text.empty()) return;  // an empty text may have no bytes at all to copy from
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  for (std::size_t l = 0; l <= extra_lines; ++l) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::size_t used = 0;
      Cell& cell = cells[c];
      std::string_view& rest = cell.Text;  // the lines of the cell not yet written
      if (cell.Width != kSeveralLines) {
        if (l == 0) {
          put(rest);
          used = cell.Width;
        }
      } else if (rest.data() != nullptr) {  // null: the cell's lines are all written
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        put(line);
        used = lineWidth(line, ambiguous_wide);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      }
      const std::size_t pad = widths[c] > used ? widths[c] - used : 0;  // the room counts on it
      std::memset(p, ' ', pad);
      p += pad;
      *p++ = header && c + 1 == columns ? ' ' : '\t';
    }
    *p++ = '\n';
  }
  out.Commit(p);
}

// The widths a column needs for a cell measured as `width`.
std::size_t neededWidth(std::string_view text, std::uint32_t width, bool ambiguous_wide) {
  return width != kSeveralLines ? width : measureLines(text, ambiguous_wide).first;
}

// Writes a table whose column widths are known: `cellAt(r, c, cell)` fills column c of row r
// (the header row, when there is one, is row 0). The text goes out in blocks of about 64 KiB from
// one buffer.
template <typename CellAt>
void writeRows(std::ostream& w, std::span<const std::size_t> widths, std::size_t rows,
               bool has_header, bool ambiguous_wide, CellAt cell_at) {
  const std::size_t columns = widths.size();
  std::size_t line_bytes = 1;
  for (std::size_t width : widths) line_bytes += width + 1;
  OutBuffer out(w);
  std::vector<Cell> cells(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) cell_at(r, c, cells[c]);
    appendRow(out, cells, widths, line_bytes, has_header && r == 0, ambiguous_wide);
  }
  *out.Room(1) = '\n';
  out.Commit(out.Room(1) + 1);
}

// A column of the listing: its header and how its cell is made from a row (in `scratch`, where
// it is made anew).
struct Column {
  std::string_view Header;
  void (*Cell)(const Listing::Row& row, std::string& scratch, Cell& out);
};

template <std::size_t Text>
void textCell(const Listing::Row& row, std::string&, Cell& out) {
  out = Cell{row.Texts[Text], row.Widths[Text]};
}

void createdCell(const Listing::Row& row, std::string& scratch, Cell& out) {
  scratch.clear();
  row.Created.AppendDateTime(scratch);
  out = Cell{scratch, static_cast<std::uint32_t>(scratch.size())};
}

using Row = Listing::Row;
constexpr std::size_t kCreated = 4;  // the column of the creation time, made at layout time
constexpr std::array kUploadColumns = {
    Column{"UPLOAD-ID", textCell<Row::kId>},  Column{"DESCRIPTION", textCell<Row::kDescription>},
    Column{"EXPIRE", textCell<Row::kExpire>}, Column{"CONTEXT", textCell<Row::kContext>},
    Column{"CREATED", createdCell},           Column{"FILE", textCell<Row::kFile>},
};
constexpr std::array kFormColumns = {
    Column{"FORM-ID", textCell<Row::kId>},    Column{"DESCRIPTION", textCell<Row::kDescription>},
    Column{"EXPIRE", textCell<Row::kExpire>}, Column{"CONTEXT", textCell<Row::kContext>},
    Column{"CREATED", createdCell},           Column{"NOTIFY", textCell<Row::kFile>},
};
static_assert(kUploadColumns[kCreated].Cell == createdCell &&
              kFormColumns[kCreated].Cell == createdCell);

// Which text of a row the text column shows (the created column has none).
constexpr std::size_t textOfColumn(std::size_t column) {
  return column < kCreated ? column : column - 1;
}

// The width of a time's cell. Every year from 0 to 9999 gives the 19 bytes of "YYYY-MM-DD
// hh:mm:ss"; a zone offset moves a time by less than 2^31 seconds, so only a time near either end
// of that span needs its text made to be measured.
std::size_t createdWidth(const records::Timestamp& created, std::string& scratch) {
  constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
  constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  constexpr std::int64_t kMargin = std::int64_t{1} << 31;
  const std::int64_t s = created.Unix();
  if (s >= kYear0 + kMargin && s < kYear10000 - kMargin) return 19;
  scratch.clear();
  created.AppendDateTime(scratch);
  return scratch.size();
}

}  // namespace

Error CheckResponse(const records::ReadResult& read) {
  if (read.RecordsError) {
    return Error("Could not unmarshall JSON response: " + read.RecordsError.message());
  }
  if (!read.Envelope.Success) return Error(read.Envelope.Message);
  return {};
}

Listing::Listing(records::RecordList list)
    : list_(list), ambiguous_wide_(text::AmbiguousWideFromEnvironment()) {}

void Listing::ListReset(records::RecordList list) {
  if (list == list_) rows_.clear();
  in_list_ = false;
}

void Listing::StartRecord(records::RecordList list) {
  in_list_ = list == list_;
  if (in_list_) rows_.emplace_back();
}

void Listing::Text(records::TextField field, records::Piece piece) {
  if (!in_list_) return;
  std::size_t text = 0;
  switch (field) {
    case records::TextField::Id:
      text = Row::kId;
      break;
    case records::TextField::Description:
      text = Row::kDescription;
      break;
    case records::TextField::Expire:
      text = Row::kExpire;
      break;
    case records::TextField::Context:
      text = Row::kContext;
      break;
    case records::TextField::File:
    case records::TextField::Notify:
      text = Row::kFile;
      break;
    case records::TextField::Url:
      return;  // not shown
  }
  Row& row = rows_.back();
  // Outside text is shown, never obeyed: a text with control characters is kept in its escaped
  // form. A text that is not the body's own bytes is valid during this call only. Printable
  // ASCII is as wide as it is long; other texts are measured here, once.
  if (piece.PrintableAscii) {
    row.Texts[text] = piece.InBody ? piece.Text : keep(piece.Text);
    row.Widths[text] =
        static_cast<std::uint32_t>(std::min<std::size_t>(piece.Text.size(), kWidestKept));
  } else {
    std::optional<std::string> escaped = text::TerminalEscaped(piece.Text);
    if (escaped) {
      row.Texts[text] = keep(*escaped);
    } else {
      row.Texts[text] = piece.InBody ? piece.Text : keep(piece.Text);
    }
    row.Widths[text] = measureCell(row.Texts[text], ambiguous_wide_);
  }
}

std::string_view Listing::keep(std::string_view text) {
  constexpr std::size_t kChunk = 1 << 20;
  if (text.size() > kChunk / 4) return copies_.emplace_back(text);
  if (chunks_.empty() || kChunk - chunk_used_ < text.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
    chunk_used_ = 0;
  }
  char* at = chunks_.back().get() + chunk_used_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  chunk_used_ += text.size();
  return {at, text.size()};
}

records::Timestamp& Listing::Created() {
  return in_list_ ? rows_.back().Created : RecordSink::Created();
}

Error Listing::Respond(std::ostream& w, const records::ReadResult& read) {
  if (Error err = CheckResponse(read)) return err;
  const std::string& message = read.Envelope.Message;
  if (!message.empty()) detail::emit(w, text::TerminalSafe(message) + "\n");
  const std::span<const Column> columns = list_ == records::RecordList::Uploads
                                              ? std::span<const Column>(kUploadColumns)
                                              : std::span<const Column>(kFormColumns);
  // Oldest creation second first; records of the same second keep the server's order. The order
  // is sorted as small pairs of second and position, which also makes the sort stable.
  struct Key {
    std::int64_t Second;
    std::uint32_t Index;
  };
  std::vector<Key> order;
  order.reserve(rows_.size());
  std::vector<std::size_t> widths(columns.size(), 0);
  std::string scratch;
  // The column widths, in the order of the rows in memory.
  std::array<std::size_t, 5> text_widths{};
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    order.push_back(Key{row.Created.Unix(), static_cast<std::uint32_t>(i)});
    widths[kCreated] = std::max(widths[kCreated], createdWidth(row.Created, scratch));
    for (std::size_t t = 0; t < text_widths.size(); ++t) {
      text_widths[t] =
          std::max(text_widths[t], neededWidth(row.Texts[t], row.Widths[t], ambiguous_wide_));
    }
  }
  const auto before = [](const Key& a, const Key& b) {
    return a.Second < b.Second || (a.Second == b.Second && a.Index < b.Index);
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::sort(order.begin(), order.end(), before);
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    widths[c] = std::max(widths[c], columns[c].Header.size());
    if (c != kCreated) widths[c] = std::max(widths[c], text_widths[textOfColumn(c)]);
  }
  // The rows go out in creation order, which is no order in memory. So they are fetched a batch
  // at a time: the batch's rows, then their texts, are copied into one small area first. Those
  // copies do not wait on each other, so their fetches from memory overlap; the writing then
  // reads that area only.
  constexpr std::size_t kBatch = 64;
  std::array<Row, kBatch> batch;
  std::string staging;
  std::size_t batch_start = 0;
  const auto stage = [&](std::size_t first) {
    const std::size_t count = std::min(kBatch, order.size() - first);
    for (std::size_t i = 0; i < count; ++i) batch[i] = rows_[order[first + i].Index];
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      for (const std::string_view text : batch[i].Texts) bytes += text.size();
    }
    staging.clear();
    staging.reserve(bytes);  // no reallocation below: the views stay valid
    for (std::size_t i = 0; i < count; ++i) {
      for (std::string_view& text : batch[i].Texts) {
        const std::size_t at = staging.size();
        staging.append(text);
        text = std::string_view(staging.data() + at, text.size());
      }
    }
    batch_start = first;
  };
  writeRows(
      w, widths, order.size() + 1, true, ambiguous_wide_,
      [&](std::size_t r, std::size_t c, Cell& cell) {
        if (r == 0) {
          cell = Cell{columns[c].Header, static_cast<std::uint32_t>(columns[c].Header.size())};
          return;
        }
        const std::size_t at = r - 1;
        if (c == 0 && at % kBatch == 0) stage(at);
        columns[c].Cell(batch[at - batch_start], scratch, cell);
      });
  return {};
}

}  // namespace vantor::views
