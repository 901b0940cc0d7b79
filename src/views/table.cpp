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

// A column of the listing: its header, and the text of a record that it shows (none: the
// creation time).
struct Listing::Column {
  std::string_view Header;
  std::optional<records::TextField> Field;
};

namespace {

using records::TextField;
using Column = Listing::Column;
constexpr std::size_t kColumns = Listing::kColumns;

constexpr std::array<Column, kColumns> kUploadColumns = {{
    {"UPLOAD-ID", TextField::Id},
    {"DESCRIPTION", TextField::Description},
    {"EXPIRE", TextField::Expire},
    {"CONTEXT", TextField::Context},
    {"CREATED", std::nullopt},
    {"FILE", TextField::File},
}};
constexpr std::array<Column, kColumns> kFormColumns = {{
    {"FORM-ID", TextField::Id},
    {"DESCRIPTION", TextField::Description},
    {"EXPIRE", TextField::Expire},
    {"CONTEXT", TextField::Context},
    {"CREATED", std::nullopt},
    {"NOTIFY", TextField::Notify},
}};

// Measuring a cell: its width when it has one line, else kSeveralLines (such cells, rare, are
// measured line by line when they are written).
constexpr std::uint32_t kSeveralLines = UINT32_MAX;
// The widest width kept; wider cells count as this, well clear of the marker above.
constexpr std::uint32_t kWidestKept = UINT32_MAX - 2;
// The longest text a cell holds. A body held in memory is at most 1 GiB and escaping at most
// triples a text, so no cell is cut in practice.
constexpr std::size_t kLongestCell = UINT32_MAX;

std::uint32_t kept(std::size_t width) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(width, kWidestKept));
}

std::uint32_t lineWidth(std::string_view line, bool ambiguous_wide) {
  return kept(text::DisplayWidth(line, ambiguous_wide));
}

// The widest line of a cell of several lines.
std::size_t widestLine(std::string_view text, bool ambiguous_wide) {
  std::size_t widest = 0;
  for (std::size_t newline; (newline = text.find('\n')) != std::string_view::npos;) {
    widest = std::max<std::size_t>(widest, lineWidth(text.substr(0, newline), ambiguous_wide));
    text.remove_prefix(newline + 1);
  }
  return std::max<std::size_t>(widest, lineWidth(text, ambiguous_wide));
}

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

// The layout of the table, for the header as for every row: each cell padded to its column's
// width, a tab after every cell, a blank after the last of the header. A cell of several lines
// is split at its newlines, so that the row is as many lines high as its highest cell.
class Layout {
 public:
  Layout(std::ostream& w, const std::array<std::size_t, kColumns>& widths, bool ambiguous_wide)
      : out_(w), widths_(widths), ambiguous_wide_(ambiguous_wide) {
    for (const std::size_t width : widths) line_bytes_ += width + 1;
  }

  // One row: the cells' texts, their measures and the bytes of all of them.
  void Row(std::array<std::string_view, kColumns> cells,
           const std::array<std::uint32_t, kColumns>& measures, std::size_t text_bytes,
           bool header = false) {
    std::size_t extra_lines = 0;
    for (std::size_t c = 0; c < kColumns; ++c) {
      if (measures[c] == kSeveralLines) {
        extra_lines = std::max<std::size_t>(
            extra_lines,
            static_cast<std::size_t>(std::count(cells[c].begin(), cells[c].end(), '\n')));
      }
    }
    // Each line holds at most every column's width of padding and its separators.
    char* p = out_.Room(text_bytes + (extra_lines + 1) * line_bytes_);
    for (std::size_t l = 0; l <= extra_lines; ++l) {
      for (std::size_t c = 0; c < kColumns; ++c) {
        std::size_t used = 0;
        std::string_view& rest = cells[c];  // the lines of the cell not yet written
        if (measures[c] != kSeveralLines) {
          if (l == 0) {
            put(p, rest);
            used = measures[c];
          }
        } else if (rest.data() != nullptr) {  // null: the cell's lines are all written
          const std::size_t newline = rest.find('\n');
          const std::string_view line = rest.substr(0, newline);
          put(p, line);
          used = lineWidth(line, ambiguous_wide_);
          rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        }
        const std::size_t pad = widths_[c] > used ? widths_[c] - used : 0;  // the room counts on it
        std::memset(p, ' ', pad);
        p += pad;
        *p++ = '\t';
      }
      if (header) p[-1] = ' ';
      *p++ = '\n';
    }
    out_.Commit(p);
  }

  // The empty line that ends the table.
  void End() {
    char* p = out_.Room(1);
    *p++ = '\n';
    out_.Commit(p);
  }

 private:
  static void put(char*& p, std::string_view text) {
    if (text.empty()) return;  // an empty text may have no bytes at all to copy from
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }

  OutBuffer out_;
  const std::array<std::size_t, kColumns>& widths_;
  bool ambiguous_wide_;
  std::size_t line_bytes_ = 1;
};

}  // namespace

Error CheckResponse(const records::ReadResult& read) {
  if (read.RecordsError) {
    return Error("Could not unmarshall JSON response: " + read.RecordsError.message());
  }
  if (!read.Envelope.Success) return Error(read.Envelope.Message);
  return {};
}

Listing::Listing(records::RecordList list)
    : list_(list),
      columns_(list == records::RecordList::Uploads ? kUploadColumns.data() : kFormColumns.data()),
      ambiguous_wide_(text::AmbiguousWideFromEnvironment()) {
  static_assert(sizeof(records::TextField) == 1 && kColumns < 256);
  column_of_.fill(kColumns);
  for (std::size_t c = 0; c < kColumns; ++c) {
    if (columns_[c].Field) {
      column_of_[static_cast<std::uint8_t>(*columns_[c].Field)] = static_cast<std::uint8_t>(c);
    }
  }
}

void Listing::clear() {
  rows_.clear();
  chunks_.clear();
  chunk_left_ = 0;
  chunk_at_ = nullptr;
  widths_ = {};
}

void Listing::ListReset(records::RecordList list) {
  if (list == list_) clear();
  in_list_ = false;
}

void Listing::StartRecord(records::RecordList list) {
  in_list_ = list == list_;
  if (!in_list_) return;
  cells_ = {};
  measures_ = {};
  created_ = records::Timestamp();
}

void Listing::EndRecord(records::RecordList list) {
  if (in_list_ && list == list_) endRecord();
  in_list_ = false;
}

void Listing::Text(records::TextField field, records::Piece piece) {
  if (!in_list_) return;
  const std::size_t c = column_of_[static_cast<std::uint8_t>(field)];
  if (c == kColumns) return;  // not shown
  // Outside text is shown, never obeyed: a text with control characters is kept in its escaped
  // form. A text that is not the body's own bytes is valid during this call only. Printable
  // ASCII is as wide as it is long; other texts are measured here, once.
  std::string_view text = piece.Text.substr(0, kLongestCell);
  std::uint32_t measure = kept(text.size());
  if (!piece.PrintableAscii) {
    const text::ShownWidth shown = text::MeasureShown(text, ambiguous_wide_);
    if (!shown.Safe) {
      owned_[c] = text::TerminalSafe(text);
      text = std::string_view(owned_[c]).substr(0, kLongestCell);
      measure = text.find('\n') == std::string_view::npos ? lineWidth(text, ambiguous_wide_)
                                                          : kSeveralLines;
    } else {
      measure = shown.OneLine ? kept(shown.Width) : kSeveralLines;
    }
  }
  if (!piece.InBody && text.data() != owned_[c].data()) text = owned_[c].assign(text);
  cells_[c] = text;
  measures_[c] = measure;
}

records::Timestamp& Listing::Created() { return in_list_ ? created_ : RecordSink::Created(); }

char* Listing::room(std::size_t bytes) {
  constexpr std::size_t kChunk = 1 << 20;
  if (bytes > chunk_left_) {
    const std::size_t size = std::max(bytes, kChunk);
    chunk_at_ = chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
    chunk_left_ = size;
  }
  char* at = chunk_at_;
  chunk_at_ += bytes;
  chunk_left_ -= bytes;
  return at;
}

// The record is packed into the arena: its head, then its cells' texts, the creation time made
// once now in the time's own zone.
void Listing::endRecord() {
  Head head{};
  std::size_t bytes = sizeof head;
  for (std::size_t c = 0; c < kColumns; ++c) {
    if (!columns_[c].Field) {
      std::string& made = owned_[c];
      made.clear();
      created_.AppendDateTime(made);
      cells_[c] = made;
      measures_[c] = kept(made.size());
    }
    head.Lengths[c] = static_cast<std::uint32_t>(cells_[c].size());
    head.Measures[c] = measures_[c];
    bytes += cells_[c].size();
    const std::size_t width =
        measures_[c] != kSeveralLines ? measures_[c] : widestLine(cells_[c], ambiguous_wide_);
    widths_[c] = std::max(widths_[c], width);
  }
  char* at = room(bytes);
  std::memcpy(at, &head, sizeof head);
  char* p = at + sizeof head;
  for (const std::string_view cell : cells_) {
    if (cell.empty()) continue;
    std::memcpy(p, cell.data(), cell.size());
    p += cell.size();
  }
  rows_.push_back(Key{created_.Unix(), at});
}

Error Listing::Respond(std::ostream& w, const records::ReadResult& read) {
  if (Error err = CheckResponse(read)) return err;
  const std::string& message = read.Envelope.Message;
  if (!message.empty()) detail::emit(w, text::TerminalSafe(message) + "\n");
  // Oldest creation second first; records of the same second keep the server's order.
  const auto before = [](const Key& a, const Key& b) { return a.Second < b.Second; };
  if (!std::is_sorted(rows_.begin(), rows_.end(), before)) {
    std::stable_sort(rows_.begin(), rows_.end(), before);
  }
  std::array<std::size_t, kColumns> widths = widths_;
  std::array<std::string_view, kColumns> cells;
  std::array<std::uint32_t, kColumns> measures{};
  std::size_t bytes = 0;
  for (std::size_t c = 0; c < kColumns; ++c) {
    cells[c] = columns_[c].Header;
    measures[c] = kept(cells[c].size());
    bytes += cells[c].size();
    widths[c] = std::max(widths[c], cells[c].size());
  }
  Layout layout(w, widths, ambiguous_wide_);
  layout.Row(cells, measures, bytes, true);
  // The rows lie in the arena in the server's order, so following the keys jumps about in
  // memory. The heads of a few rows are fetched together first: those fetches do not wait on
  // each other.
  constexpr std::size_t kBatch = 16;
  std::array<Head, kBatch> heads;
  for (std::size_t first = 0; first < rows_.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, rows_.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(&heads[i], rows_[first + i].Row, sizeof(Head));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const char* p = rows_[first + i].Row + sizeof(Head);
      bytes = 0;
      for (std::size_t c = 0; c < kColumns; ++c) {
        cells[c] = std::string_view(p + bytes, heads[i].Lengths[c]);
        bytes += heads[i].Lengths[c];
      }
      layout.Row(cells, heads[i].Measures, bytes);
    }
  }
  layout.End();
  return {};
}

}  // namespace vantor::views
