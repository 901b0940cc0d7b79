#include <algorithm>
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

struct Line {
  std::string_view text;
  std::size_t width;
};

// The lines of every cell of a table, kept in one flat list: cell k owns lines
// [firstLine[k], firstLine[k + 1]).
struct Grid {
  std::vector<Line> lines;
  std::vector<std::size_t> firstLine{0};

  void addCell(std::string_view cell, bool ambiguousWide, std::vector<std::size_t>& widths,
               std::size_t column) {
    for (;;) {
      std::size_t newline = cell.find('\n');
      std::string_view line = cell.substr(0, newline);
      std::size_t width = text::DisplayWidth(line, ambiguousWide);
      widths[column] = std::max(widths[column], width);
      lines.push_back({line, width});
      if (newline == std::string_view::npos) break;
      cell.remove_prefix(newline + 1);
    }
    firstLine.push_back(lines.size());
  }
  std::size_t height(std::size_t cell) const { return firstLine[cell + 1] - firstLine[cell]; }
  const Line* line(std::size_t cell, std::size_t index) const {
    return index < height(cell) ? &lines[firstLine[cell] + index] : nullptr;
  }
};

// Appends the lines of one table row (cells [first, first + columns) of the grid).
void appendRow(std::string& out, const Grid& grid, std::size_t first,
               const std::vector<std::size_t>& widths, bool header) {
  const std::size_t columns = widths.size();
  std::size_t height = 1;
  for (std::size_t c = 0; c < columns; ++c) height = std::max(height, grid.height(first + c));
  for (std::size_t l = 0; l < height; ++l) {
    for (std::size_t c = 0; c < columns; ++c) {
      const Line* line = grid.line(first + c, l);
      std::size_t used = 0;
      if (line != nullptr) {
        out.append(line->text);
        used = line->width;
      }
      out.append(widths[c] - used, ' ');
      out.push_back(header && c + 1 == columns ? ' ' : '\t');
    }
    out.push_back('\n');
  }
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

template <typename Record, typename LastCell>
Error respondTable(std::ostream& w, std::string_view body,
                   std::vector<std::shared_ptr<Record>> common::Response::*list,
                   std::string firstHeader, std::string lastHeader, LastCell lastCell) {
  auto response = GetResponse(body);
  if (!response) return response.error();
  if (!response->Message.empty()) detail::emit(w, response->Message + "\n");

  auto& records = (*response).*list;
  sortByCreationSecond(records);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  // The decoded answer is ours and dropped afterwards, so its texts move into the cells.
  for (const auto& record : records) {
    if (!record) continue;
    auto& row = rows.emplace_back();
    row.reserve(6);
    row.push_back(std::move(record->Id));
    row.push_back(std::move(record->Description));
    row.push_back(std::move(record->Expire));
    row.push_back(std::move(record->Context));
    row.push_back(record->Created.DateTime());
    row.push_back(lastCell(*record));
  }
  WriteTable(w,
             {std::move(firstHeader), "DESCRIPTION", "EXPIRE", "CONTEXT", "CREATED",
              std::move(lastHeader)},
             rows);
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
  // Read once per table: the locale decides how wide ambiguous characters are drawn.
  const bool ambiguousWide = text::AmbiguousWideFromEnvironment();

  std::size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<std::size_t> widths(columns, 0);

  Grid grid;
  const bool hasHeader = !headers.empty();
  const std::size_t cells = (rows.size() + (hasHeader ? 1 : 0)) * columns;
  grid.lines.reserve(cells);
  grid.firstLine.reserve(cells + 1);
  auto addRow = [&](const std::vector<std::string>& texts) {
    for (std::size_t c = 0; c < columns; ++c) {
      grid.addCell(c < texts.size() ? std::string_view(texts[c]) : std::string_view(),
                   ambiguousWide, widths, c);
    }
  };
  if (hasHeader) addRow(headers);
  for (const auto& row : rows) addRow(row);

  std::string out;
  std::size_t bytes = 0;
  for (std::size_t width : widths) bytes += width + 1;
  out.reserve(bytes * (rows.size() + 1) + 1);
  std::size_t cell = 0;
  if (hasHeader) {
    appendRow(out, grid, cell, widths, true);
    cell += columns;
  }
  for (std::size_t r = 0; r < rows.size(); ++r, cell += columns) {
    appendRow(out, grid, cell, widths, false);
  }
  out.push_back('\n');
  detail::emit(w, out);
}

Error UploadsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, &common::Response::Uploads, "UPLOAD-ID", "FILE",
                      [](common::Upload& u) { return std::move(u.File); });
}

Error FormsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, &common::Response::Forms, "FORM-ID", "NOTIFY",
                      [](common::Form& f) { return std::move(f.Notify); });
}

}  // namespace vantor::output
