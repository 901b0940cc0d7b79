#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/parallel.h"
#include "lib/output/output.h"
#include "lib/output/write.h"
#include "text/terminal.h"
#include "text/width.h"

namespace vantor::output {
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

}  // namespace

std::uint32_t MeasureCell(std::string_view text, bool ambiguousWide) {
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

namespace {

// Asks for the cache line at p ahead of its use. Written out for x86-64, where the compiler's
// builtin was seen dropped from the layout loop.
inline void prefetch(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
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
      const std::uint32_t width = MeasureCell(text, ambiguousWide);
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

// An allocator for the large arrays of a long table: blocks of 4 MiB and more ask for huge pages,
// which cost a page fault per 2 MiB rather than per 4 KiB.
template <typename T>
struct LargeArrays {
  using value_type = T;
  LargeArrays() = default;
  template <typename U>
  LargeArrays(const LargeArrays<U>&) {}  // NOLINT: converts as allocators do
  T* allocate(std::size_t n) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = n * sizeof(T);
    void* at = nullptr;
    if (bytes < 2 * kHuge) {
      at = std::malloc(bytes);
    } else {
      const std::size_t rounded = (bytes + kHuge - 1) & ~(kHuge - 1);
      at = std::aligned_alloc(kHuge, rounded);
      if (at != nullptr) common::AskForHugePages(at, rounded);
    }
    if (at == nullptr) throw std::bad_alloc();
    return static_cast<T*>(at);
  }
  void deallocate(T* at, std::size_t) { std::free(at); }
  // An element made without a value is left unset rather than zeroed: the arrays are filled on
  // several threads, and the first touch of their fresh pages is better spread over them too.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const LargeArrays&, const LargeArrays&) { return true; }
};
template <typename T>
using LargeArray = std::vector<T, LargeArrays<T>>;
using RowList = LargeArray<Listing::Row*>;

// The rows in a stable order by second, oldest first: passes of counting by digits of the
// distance from the oldest second, as few as that distance needs with digits of at most 13 bits
// (two passes for seconds within three years of each other). Each pass moves the distances along
// with the rows, so that it reads memory in order, and so does the table written from it.
template <typename Key>
RowList sortByDistance(const RowList& rows, const LargeArray<std::int64_t>& seconds,
                       std::uint64_t least, std::uint64_t span) {
  const std::size_t n = rows.size();
  // A large table is counted and moved in stretches on several threads: each stretch's rows go
  // to the places that its counts and those of the stretches before it leave them, which keeps
  // the order of rows with the same digit.
  constexpr std::size_t kPerThread = 32 * 1024;
  const unsigned threads = common::WorkerThreads(n / kPerThread);
  const std::size_t stretch = (n + threads - 1) / threads;
  constexpr unsigned kMostBits = 13;
  const auto spanBits = static_cast<unsigned>(std::bit_width(span));
  const unsigned passes = (spanBits + kMostBits - 1) / kMostBits;
  const unsigned bits = passes == 0 ? 1 : (spanBits + passes - 1) / passes;
  const std::size_t digits = std::size_t{1} << bits;
  LargeArray<Key> keys(n);
  RowList order(n);
  LargeArray<Key> otherKeys(n);
  RowList other(n);
  common::ParallelSteps(threads, threads, [&](unsigned, std::size_t t) {
    for (std::size_t i = t * stretch; i < std::min(n, (t + 1) * stretch); ++i) {
      keys[i] = static_cast<Key>(static_cast<std::uint64_t>(seconds[i]) - least);
      order[i] = rows[i];
    }
  });
  std::vector<std::uint32_t> counts(threads * digits);
  for (unsigned pass = 0; pass < passes; ++pass) {
    const unsigned shift = pass * bits;
    const auto digit = [&](Key key) {
      return static_cast<std::size_t>((key >> shift) & ((Key{1} << bits) - 1));
    };
    common::ParallelSteps(threads, threads, [&](unsigned, std::size_t t) {
      std::uint32_t* own = &counts[t * digits];
      std::fill_n(own, digits, 0);
      for (std::size_t i = t * stretch; i < std::min(n, (t + 1) * stretch); ++i) {
        ++own[digit(keys[i])];
      }
    });
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      for (unsigned t = 0; t < threads; ++t) sum += std::exchange(counts[t * digits + d], sum);
    }
    common::ParallelSteps(threads, threads, [&](unsigned, std::size_t t) {
      std::uint32_t* own = &counts[t * digits];
      for (std::size_t i = t * stretch; i < std::min(n, (t + 1) * stretch); ++i) {
        const std::size_t to = own[digit(keys[i])]++;
        otherKeys[to] = keys[i];
        other[to] = order[i];
      }
    });
    keys.swap(otherKeys);
    order.swap(other);
  }
  return order;
}

RowList orderBySecond(const RowList& rows, const LargeArray<std::int64_t>& seconds) {
  if (rows.empty()) return {};
  const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
  const std::uint64_t least = static_cast<std::uint64_t>(*low);
  const std::uint64_t span = static_cast<std::uint64_t>(*high) - least;
  // Seconds within 136 years of each other (nearly always) sort by 32-bit distances.
  if (span <= UINT32_MAX) return sortByDistance<std::uint32_t>(rows, seconds, least, span);
  return sortByDistance<std::uint64_t>(rows, seconds, least, span);
}

constexpr std::size_t kColumns = Listing::kCells;

// A time in the local zone fixed to the zone's offset at that time, so that it is written out
// without asking the zone again.
void fixZone(common::Timestamp& created, std::int32_t offset) {
  created = common::Timestamp::FromUnix(created.Unix(), created.Nanosecond(),
                                        common::Timestamp::ZoneKind::Fixed, offset);
}

// One table row of the listing: its cells, and how each was measured.
struct RowCells {
  std::array<std::string_view, kColumns> text;
  std::array<std::uint32_t, kColumns> width;
};

// Appends the lines of one row, every cell padded to its column's width.
void appendRow(std::string& out, const RowCells& cells, std::uint32_t extraLines,
               const std::array<std::size_t, kColumns>& widths, bool header, bool ambiguousWide) {
  if (extraLines == 0 && !header) {
    // The common row, one line of cells whose widths are known: written in one piece.
    std::size_t bytes = kColumns + 1;
    for (std::size_t c = 0; c < kColumns; ++c) {
      bytes += cells.text[c].size() + widths[c] - cells.width[c];
    }
    const std::size_t start = out.size();
    out.resize(start + bytes);
    char* at = out.data() + start;
    for (std::size_t c = 0; c < kColumns; ++c) {
      if (!cells.text[c].empty()) std::memcpy(at, cells.text[c].data(), cells.text[c].size());
      at += cells.text[c].size();
      const std::size_t pad = widths[c] - cells.width[c];
      std::memset(at, ' ', pad);
      at += pad;
      *at++ = '\t';
    }
    *at = '\n';
    return;
  }
  std::array<std::string_view, kColumns> texts = cells.text;
  appendLines(out, texts, cells.width, widths, extraLines, header, ambiguousWide);
}

// The listing table. Its rows are measured, and later written, in stretches on several threads;
// the stretches of text go out in the order of the table.
void writeRows(std::ostream& w, const RowList& rows, std::string_view firstHeader,
               std::string_view lastHeader) {
  const bool ambiguousWide = text::AmbiguousWideFromEnvironment();
  const std::size_t n = rows.size();
  constexpr std::size_t kStretch = 2048;
  const std::size_t stretches = (n + kStretch - 1) / kStretch;
  const unsigned threads = common::WorkerThreads(stretches);

  // A row's cells; `created` is its time, written out now, when the row does not hold it.
  const auto cellsOf = [&](const Listing::Row& row, std::string_view created) {
    RowCells cells{{}, row.width};
    const char* at = row.text;
    for (std::size_t c = 0; c < kColumns; ++c) {
      cells.text[c] = {at, row.length[c]};
      at += row.length[c];
    }
    if (row.length[Listing::kCreated] == 0) {
      cells.text[Listing::kCreated] = created;
      cells.width[Listing::kCreated] = static_cast<std::uint32_t>(created.size());
    }
    return cells;
  };

  // The seconds to sort by, and the widest cell of each column in each stretch; each row learns
  // its lines beyond the first. Rows still in the local zone (whose time was not written out as
  // they were made) are fixed to their offset afterwards, on one thread: the C library looks zones
  // up under a lock, on which many threads would only queue.
  LargeArray<std::int64_t> seconds(n);
  std::vector<std::array<std::size_t, kColumns>> widest(stretches);
  std::vector<std::vector<std::uint32_t>> local(stretches);
  common::ParallelSteps(stretches, threads, [&](unsigned, std::size_t k) {
    std::array<std::size_t, kColumns> most{};
    for (std::size_t r = k * kStretch; r < std::min(n, (k + 1) * kStretch); ++r) {
      Listing::Row& row = *rows[r];
      seconds[r] = row.created.Unix();
      if (row.created.Zone() == common::Timestamp::ZoneKind::Local) {
        local[k].push_back(static_cast<std::uint32_t>(r));
      }
      const RowCells cells = cellsOf(row, {});
      row.extraLines = 0;
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (cells.width[c] != kSeveralLines) {
          most[c] = std::max<std::size_t>(most[c], cells.width[c]);
          continue;
        }
        const auto [width, lines] = measureLines(cells.text[c], ambiguousWide);
        most[c] = std::max(most[c], width);
        row.extraLines = std::max(row.extraLines, lines);
      }
    }
    widest[k] = most;
  });
  // The sort needs only the seconds, and has the pool. Local times that the zone's rules decide
  // one by one (rare with a long listing) are fixed beside it on a thread of their own.
  const auto fixLocal = [&] {
    std::string time;
    for (std::size_t k = 0; k < stretches; ++k) {
      for (const std::uint32_t r : local[k]) {
        common::Timestamp& created = rows[r]->created;
        fixZone(created, created.Offset());
        time.clear();
        created.AppendDateTime(time);
        widest[k][4] = std::max(widest[k][4], time.size());
      }
    }
  };
  std::thread fixer;
  if (std::any_of(local.begin(), local.end(), [](const auto& l) { return !l.empty(); })) {
    try {
      fixer = std::thread(fixLocal);
    } catch (const std::system_error&) {
      fixLocal();  // no thread to be had: first the times, then the sort
    }
  }
  const RowList order = orderBySecond(rows, seconds);
  if (fixer.joinable()) fixer.join();
  const std::array<std::string_view, kColumns> headers = {firstHeader, "DESCRIPTION", "EXPIRE",
                                                          "CONTEXT",   "CREATED",     lastHeader};
  RowCells headerCells{headers, {}};
  std::array<std::size_t, kColumns> widths{};
  for (std::size_t c = 0; c < kColumns; ++c) {
    headerCells.width[c] = MeasureCell(headers[c], ambiguousWide);
    widths[c] = headerCells.width[c];
    for (const auto& most : widest) widths[c] = std::max(widths[c], most[c]);
  }

  // Written in stretches of rows in the table's order: the other threads lay stretches out into a
  // ring of buffers, a few ahead of the one thread that writes them out in turn. Waits are spent
  // awake: they are short, and a sleeping thread can take a millisecond to be woken.
  std::size_t lineBytes = 1;
  for (const std::size_t width : widths) lineBytes += width + 1;
  const std::size_t parts = n == 0 ? 1 : stretches;
  const auto layStretch = [&](std::size_t k, std::string& out) {
    out.clear();
    out.reserve((kStretch + 1) * lineBytes);
    if (k == 0) appendRow(out, headerCells, 0, widths, true, ambiguousWide);
    std::string time;
    const std::size_t end = std::min(n, (k + 1) * kStretch);
    for (std::size_t p = k * kStretch; p < end; ++p) {
      // The rows come in an order other than that of memory: each is asked for well ahead, with
      // the start of its texts, which follow it.
      if (p + 16 < n) {
        const char* ahead = reinterpret_cast<const char*>(order[p + 16]);
        prefetch(ahead);
        prefetch(ahead + 64);
        prefetch(ahead + 128);
      }
      const Listing::Row& row = *order[p];
      time.clear();
      if (row.length[Listing::kCreated] == 0) row.created.AppendDateTime(time);
      appendRow(out, cellsOf(row, time), row.extraLines, widths, false, ambiguousWide);
    }
  };
  if (threads < 2 || parts < 2) {
    std::string out;
    for (std::size_t k = 0; k < parts; ++k) {
      layStretch(k, out);
      detail::emit(w, out);
    }
  } else {
    const std::size_t ring = 2 * std::size_t{threads};
    std::vector<std::string> buffers(ring);
    // ready[k % ring] holds k + 1 once stretch k is laid out; `written` counts the stretches out.
    std::vector<std::atomic<std::size_t>> ready(ring);
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> next{0};
    common::ParallelSteps(threads, threads, [&](unsigned, std::size_t role) {
      if (role == 0) {
        for (std::size_t k = 0; k < parts; ++k) {
          common::AwaitAwake(
              [&] { return ready[k % ring].load(std::memory_order_acquire) == k + 1; });
          detail::emit(w, buffers[k % ring]);
          written.store(k + 1, std::memory_order_release);
        }
        return;
      }
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
        // The buffer is free once the stretch a ring before this one is out.
        common::AwaitAwake([&] { return k < written.load(std::memory_order_acquire) + ring; });
        layStretch(k, buffers[k % ring]);
        ready[k % ring].store(k + 1, std::memory_order_release);
      }
    });
  }
  detail::emit(w, "\n");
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
           const std::vector<std::string>& texts =
               hasHeader ? (r == 0 ? headers : rows[r - 1]) : rows[r];
           return c < texts.size() ? std::string_view(texts[c]) : std::string_view();
         });
}

Error UploadsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, common::RecordList::Uploads);
}

Error FormsRespondTable(std::ostream& w, std::string_view body) {
  return respondTable(w, body, common::RecordList::Forms);
}

Listing::Listing(common::RecordList list)
    : list_(list),
      ambiguousWide_(text::AmbiguousWideFromEnvironment()),
      fixedZone_(common::LocalZoneFixed()),
      fixedOffset_(fixedZone_ ? common::LocalZoneAt(0).offset : 0) {}

namespace {

// Rows and their texts live in blocks that each thread fills for all the listings it
// reads, kept until the process ends (a listing is read once per run): a long listing then costs
// few fresh pages, as large blocks ask for huge pages, and joining parts moves nothing. Blocks
// start small, so that a short listing costs little, and grow with what a thread reads.
void* take(std::size_t bytes) {
  struct Blocks {
    std::mutex lock;
    std::vector<void*> all;  // every block, so that they stay reachable
  };
  static Blocks* const blocks = new Blocks;
  constexpr std::size_t kAlign = alignof(Listing::Row);
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  thread_local char* next = nullptr;
  thread_local std::size_t left = 0;
  thread_local std::size_t size = 64 * 1024;  // of the next block
  bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
  if (left < bytes) {
    const std::size_t want = std::max(size, (bytes + kHuge - 1) & ~(kHuge - 1));
    void* block = want >= kHuge ? std::aligned_alloc(kHuge, want) : std::malloc(want);
    if (block == nullptr) throw std::bad_alloc();
    // Only blocks of a thread that has read much already: a huge page counts whole once touched.
    if (want >= 2 * kHuge) common::AskForHugePages(block, want);
    {
      const std::lock_guard<std::mutex> held(blocks->lock);
      blocks->all.push_back(block);
    }
    next = static_cast<char*>(block);
    left = want;
    size = std::min<std::size_t>(size * 2, std::size_t{16} << 20);
  }
  void* at = next;
  next += bytes;
  left -= bytes;
  return at;
}

}  // namespace

void Listing::ListReset(common::RecordList list) {
  if (list == list_) stretches_.assign(1, {});
  inList_ = false;
}

void Listing::StartRecord(common::RecordList list) {
  inList_ = list == list_;
  if (!inList_) return;
  pending_.text = {};
  pending_.width = {};
  pending_.created = common::Timestamp();
}

void Listing::EndRecord(common::RecordList list) {
  if (!inList_ || list != list_) return;
  inList_ = false;
  // A time in the local zone is written out now when the zone has one offset at all times (the
  // C library then is not asked); else when the table is.
  common::Timestamp& created = pending_.created;
  if (fixedZone_ && created.Zone() == common::Timestamp::ZoneKind::Local) {
    fixZone(created, fixedOffset_);
  }
  time_.clear();
  if (created.Zone() != common::Timestamp::ZoneKind::Local) created.AppendDateTime(time_);
  pending_.text[kCreated] = time_;
  pending_.width[kCreated] = static_cast<std::uint32_t>(time_.size());
  // The row, and its texts right after it.
  std::size_t bytes = sizeof(Row);
  for (const std::string_view text : pending_.text) bytes += text.size();
  char* at = static_cast<char*>(take(bytes));
  Row* row = new (at) Row();
  at += sizeof(Row);
  row->text = at;
  for (std::size_t c = 0; c < kCells; ++c) {
    const std::string_view text = pending_.text[c];
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    row->length[c] = static_cast<std::uint32_t>(text.size());
  }
  row->width = pending_.width;
  row->created = created;
  stretches_.back().push_back(row);
}

std::unique_ptr<common::RecordSink> Listing::Fork() const {
  auto part = std::make_unique<Listing>(list_);
  part->ambiguousWide_ = ambiguousWide_;
  part->fixedZone_ = fixedZone_;
  part->fixedOffset_ = fixedOffset_;
  return part;
}

void Listing::Join(std::unique_ptr<common::RecordSink> sink) {
  auto& part = static_cast<Listing&>(*sink);
  for (auto& stretch : part.stretches_) {
    if (!stretch.empty()) stretches_.push_back(std::move(stretch));
  }
  // What comes after the part starts a stretch of its own; the part's current record is over.
  stretches_.emplace_back();
  inList_ = false;
}

void Listing::Text(common::TextField field, common::Piece piece) {
  if (!inList_ || field == common::TextField::Url) return;  // the link is not shown
  // Outside text is shown, never obeyed: a cell with control characters keeps its escaped form.
  // Printable ASCII needs neither escapes nor a measure; other texts are checked and measured in
  // one scan, and only the rare one to escape is scanned again.
  std::uint32_t width = 0;
  std::optional<std::string> safe;
  if (piece.printableAscii) {
    width = static_cast<std::uint32_t>(std::min<std::size_t>(piece.text.size(), kWidestKept));
  } else if (const text::ShownWidth shown = text::MeasureShown(piece.text, ambiguousWide_);
             shown.safe) {
    width = shown.oneLine
                ? static_cast<std::uint32_t>(std::min<std::size_t>(shown.width, kWidestKept))
                : kSeveralLines;
  } else {
    safe = text::TerminalEscaped(piece.text);
    if (safe) piece = common::Piece{*safe, false};
    width = MeasureCell(piece.text, ambiguousWide_);
  }
  std::size_t cell = 0;
  switch (field) {
    case common::TextField::Id:
      cell = 0;
      break;
    case common::TextField::Description:
      cell = 1;
      break;
    case common::TextField::Expire:
      cell = 2;
      break;
    case common::TextField::Context:
      cell = 3;
      break;
    case common::TextField::File:
    case common::TextField::Notify:
      cell = 5;
      break;
    case common::TextField::Url:
      return;  // not shown
  }
  // A text that is not the body's own bytes is valid during this call only: it is kept until
  // the record ends.
  if (piece.inBody || piece.text.empty()) {
    pending_.text[cell] = piece.text;
  } else {
    pending_.copies[cell].assign(piece.text);
    pending_.text[cell] = pending_.copies[cell];
  }
  // Measured now, while the text is at hand.
  pending_.width[cell] = width;
}

common::Timestamp& Listing::Created() { return inList_ ? pending_.created : RecordSink::Created(); }

Error Listing::Respond(std::ostream& w, const Error& recordsError) {
  if (recordsError) return Error("Could not unmarshall JSON response: " + recordsError.message());
  if (!success_) return Error(message_);
  if (!message_.empty()) detail::emit(w, text::TerminalSafe(message_) + "\n");
  const bool uploads = list_ == common::RecordList::Uploads;
  RowList rows;
  std::size_t count = 0;
  for (const auto& stretch : stretches_) count += stretch.size();
  rows.reserve(count);
  common::PopulateInParallel(rows.data(), count * sizeof(Row*));
  for (const auto& stretch : stretches_) rows.insert(rows.end(), stretch.begin(), stretch.end());
  writeRows(w, rows, uploads ? "UPLOAD-ID" : "FORM-ID", uploads ? "FILE" : "NOTIFY");
  return {};
}

}  // namespace vantor::output
