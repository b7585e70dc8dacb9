// Output held back until a command knows it succeeded, without holding it all
// in memory.
//
// A listing that prints nothing when it fails midway must keep what it has
// written so far; for a listing of many thousands of records that text, not
// the records, is what grows. A Spool keeps the first part in memory (enough
// for every ordinary listing) and moves to an anonymous temporary file when
// it grows past that, so the program's memory stays flat in the record count.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/table.h"

namespace corvane::cli {

/// Receives output in pieces, in order.
using ChunkSink = std::function<Status(std::string_view chunk)>;

/// Text appended now, replayed later.
class Spool {
 public:
  /// Text beyond this many bytes goes to a temporary file.
  static constexpr size_t kDefaultMemoryLimit = size_t{1} << 20;

  explicit Spool(size_t memory_limit = kDefaultMemoryLimit) : memory_limit_(memory_limit) {}

  /// Fails only when the temporary file cannot be made or written.
  Status append(std::string_view text);
  /// Hands everything appended so far to `sink`, in pieces of bounded size;
  /// stops at the first error of the sink or of reading the file back.
  Status replay(const ChunkSink& sink);

  bool spilled() const { return file_ != nullptr; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  size_t memory_limit_;
  std::string memory_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

/// A column-aligning writer (as `align_columns`, byte for byte) whose text
/// waits in a Spool: cells are measured as lines arrive, and only the column
/// widths stay in memory until the flush.
class SpooledTable {
 public:
  explicit SpooledTable(TabWriterOptions options = {}, size_t memory_limit = Spool::kDefaultMemoryLimit)
      : options_(options), spool_(memory_limit) {}

  /// Adds text; lines may arrive in any pieces.
  Status write(std::string_view text);
  /// Hands the aligned text to `sink`, a run of whole lines at a time (so
  /// that no style sequence is split between two pieces). Called once, at the end.
  Status flush(const ChunkSink& sink);

 private:
  /// Run bookkeeping shared by measuring and replaying: column c of a line
  /// belongs to the run open in c, and a line with fewer cells closes the
  /// runs to its right.
  struct Runs {
    std::vector<size_t> open;  // by column: the id of its open run
    /// Closes the runs right of a line with `cells` cells and opens the ones
    /// it starts, numbered from `next_id`; `on_open(id)` sees each new one.
    template <class Open>
    void line(size_t cells, size_t& next_id, Open on_open);
  };

  void measure_line(std::string_view line);

  TabWriterOptions options_;
  Spool spool_;
  std::string partial_;       // the line not yet ended
  Runs runs_;
  size_t next_run_ = 0;
  std::vector<size_t> widths_;  // by run id
};

}  // namespace corvane::cli
