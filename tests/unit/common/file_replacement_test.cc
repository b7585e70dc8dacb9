// Replacing a file: the new content reaches the disk before it takes the old
// file's place, and links planted in shared directories are not followed.
#include "common/file_replacement.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arrow/api.h>

#include "common/error_codes.h"
#include "common/unique_fd.h"
#include "config/file_io.h"
#include "config/test_util.h"
#include "flight/test_batches.h"
#include "grpc/blocking.h"
#include "results/result_files.h"

// The calls that make a replacement durable, recorded while a test asks for
// it and passed on to the C library. Defined here, they take the place of the
// C library's for everything linked into the test program.
namespace {
std::vector<std::string>* g_sync_calls = nullptr;

/// A request to write out part of a file: the bytes [from, to), and whether
/// the caller waited until they were on disk.
struct Writeback {
  uint64_t from;
  uint64_t to;
  bool wait;
};
std::vector<Writeback>* g_writebacks = nullptr;
/// Guards g_writebacks: a replacement makes its requests on a thread of its own.
std::mutex g_writebacks_mu;

/// While a test sets it, the size a file had when a flush of it began, for
/// the last flush that succeeded: all of that is on disk.
std::atomic<uint64_t>* g_flushed_size = nullptr;

/// Called, while a test sets it, at the start of each call that puts a file
/// on disk ("writeback", "await writeback", "fdatasync", "renameat"), with
/// the file descriptor it is given (the directory's for a rename).
std::function<void(std::string_view, int)>* g_before_call = nullptr;

void before_call(std::string_view call, int fd) {
  if (g_before_call) (*g_before_call)(call, fd);
}

std::string fd_path(int fd) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? "?" : p.filename().string();
}

template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd) {
  if (g_sync_calls) g_sync_calls->push_back("sync " + fd_path(fd));
  return next_definition<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
  before_call("fdatasync", fd);
  if (g_sync_calls) g_sync_calls->push_back("sync " + fd_path(fd));
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  const int result = next_definition<int (*)(int)>("fdatasync")(fd);
  if (result == 0 && sized && g_flushed_size) *g_flushed_size = static_cast<uint64_t>(st.st_size);
  return result;
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  const bool wait = (flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0;
  before_call(wait ? "await writeback" : "writeback", fd);
  {
    std::lock_guard lock(g_writebacks_mu);
    if (g_writebacks) g_writebacks->push_back({static_cast<uint64_t>(offset), static_cast<uint64_t>(offset + nbytes), wait});
  }
  return next_definition<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range")(fd, offset, nbytes, flags);
}

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) noexcept {
  before_call("renameat", old_dir);
  if (g_sync_calls) {
    g_sync_calls->push_back(std::string("rename ") + (std::string(old_name).find(".tmp-") != std::string::npos ? "temp" : old_name) +
                            " -> " + new_name);
  }
  return next_definition<int (*)(int, const char*, int, const char*)>("renameat")(old_dir, old_name, new_dir, new_name);
}

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::corvane::testing::read_text;
using ::corvane::testing::TempDir;
using ::corvane::testing::write_text;

class SyncRecorder {
 public:
  SyncRecorder() { g_sync_calls = &calls_; }
  ~SyncRecorder() { g_sync_calls = nullptr; }
  /// The calls so far, a temporary file's name shown as "temp".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.find(".tmp-") != std::string::npos ? "sync temp" : c);
    return out;
  }

 private:
  std::vector<std::string> calls_;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every writer of replace-on-success files: the temporary file is flushed
// before the rename and the directory after it, so that a crash leaves the
// old file or the whole new one, never an empty one in its place.
TEST(FileReplacement, ContentReachesTheDiskBeforeTheRenameAndTheRenameAfter) {
  TempDir tmp;
  const std::string dir_name = tmp.path().filename().string();
  const std::vector<std::string> durable = {"sync temp", "rename temp -> out", "sync " + dir_name};

  auto schema = arrow::schema({arrow::field("n", arrow::int32())});
  for (auto kind : {results::ResultFileKind::Csv, results::ResultFileKind::JsonArray,
                    results::ResultFileKind::JsonLines, results::ResultFileKind::Parquet}) {
    SCOPED_TRACE(static_cast<int>(kind));
    write_text(tmp / "out", "old");
    flight::ResultBatchStream stream(std::make_unique<flight::ScriptedSource>(
        nullptr, std::vector<flight::BatchItem>{flight::BatchItem(flight::batch_of(schema, {"[1, 2]"}))}),
        std::nullopt);
    SyncRecorder recorder;
    auto written = rpc::block_on(results::write_result_file(kind, tmp / "out", stream, schema));
    ASSERT_TRUE(written.ok()) << written.error().full_text();
    EXPECT_EQ(recorder.calls(), durable);
  }

  SyncRecorder recorder;
  ASSERT_TRUE(config::write_file_atomic(tmp / "out", "text", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(recorder.calls(), durable);
  EXPECT_EQ(read_text(tmp / "out"), "text");
}

/// Records the writeback requests made in its life.
class WritebackRecorder {
 public:
  WritebackRecorder() {
    std::lock_guard lock(g_writebacks_mu);
    g_writebacks = &calls_;
  }
  ~WritebackRecorder() {
    std::lock_guard lock(g_writebacks_mu);
    g_writebacks = nullptr;
  }
  std::vector<Writeback> calls() const {
    std::lock_guard lock(g_writebacks_mu);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(g_writebacks_mu);
    calls_.clear();
  }

 private:
  std::vector<Writeback> calls_;
};

/// Sets the function called before each call that puts a file on disk, for
/// the life of the object.
class BeforeCall {
 public:
  explicit BeforeCall(std::function<void(std::string_view, int)> call) : call_(std::move(call)) {
    g_before_call = &call_;
  }
  ~BeforeCall() { g_before_call = nullptr; }

 private:
  std::function<void(std::string_view, int)> call_;
};

// The file goes to disk while it is written: a thread beside the writer asks
// for each piece to be written out and flushes the file every kFlushBytes,
// so that the commit has little left to wait for. The writer makes none of
// those calls, so none holds it (a write-out can wait for the file system's
// journal, a flush for the device): it goes on while the first write-out is
// held, and waits only when two flushes' worth of bytes and a piece are not
// on disk.
TEST(FileReplacement, ContentGoesToDiskBesideTheWriter) {
  TempDir tmp;
  constexpr uint64_t kPiece = FileReplacement::kWritebackBytes;
  constexpr uint64_t kSize = 2 * FileReplacement::kFlushBytes + 3 * kPiece;
  const std::string chunk(1 << 20, 'x');
  WritebackRecorder recorder;
  std::atomic<uint64_t> flushed{0};
  g_flushed_size = &flushed;
  const auto writer = std::this_thread::get_id();
  std::atomic<uint64_t> written{0};
  std::atomic<bool> writing{true};
  std::atomic<int> writer_calls{0};
  std::atomic<int> flushes_beside{0};
  std::atomic<bool> first_writeback{true};
  std::atomic<bool> writer_held{false};
  BeforeCall watch([&](std::string_view call, int) {
    if (std::this_thread::get_id() == writer) {
      if (writing) ++writer_calls;
      return;
    }
    if (call == "fdatasync") ++flushes_beside;
    if (call == "writeback" && first_writeback.exchange(false)) {
      // Held until the writer has written three pieces more.
      const uint64_t until = written + 3 * kPiece;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (written < until && !(writer_held = std::chrono::steady_clock::now() > give_up))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto replacement = FileReplacement::begin(tmp / "out");
  ASSERT_TRUE(replacement) << replacement.error().message();
  while (written < kSize) {
    ASSERT_TRUE(replacement->write(chunk));
    written += chunk.size();
    EXPECT_LT(written - flushed, 2 * FileReplacement::kFlushBytes + kPiece) << "at " << written;
  }
  writing = false;
  EXPECT_FALSE(writer_held);
  EXPECT_EQ(writer_calls, 0);
  // Every piece is asked for as it is complete.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto handed = [&] {
    uint64_t to = 0;
    for (const auto& w : recorder.calls()) to = std::max(to, w.to);
    return to;
  };
  while (handed() + kPiece <= kSize && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(handed() + kPiece, kSize);
  EXPECT_GE(flushes_beside, 1);
  recorder.clear();
  ASSERT_TRUE(replacement->commit());
  g_flushed_size = nullptr;
  // The commit waits for the rest a piece at a time.
  const auto rest = recorder.calls();
  ASSERT_FALSE(rest.empty());
  for (const auto& w : rest) {
    if (w.wait) EXPECT_LE(w.to - w.from, kPiece);
  }
  EXPECT_EQ(fs::file_size(tmp / "out"), kSize);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

// A writer held back by a slow disk (a flush that does not end) is let go
// by a stop: Ctrl-C does not wait for the device.
TEST(FileReplacement, AStopEndsTheWaitForTheDisk) {
  TempDir tmp;
  const std::string chunk(1 << 20, 'x');
  std::stop_source stop;
  std::atomic<bool> released{false};
  std::atomic<bool> held_out{false};
  const auto writer = std::this_thread::get_id();
  BeforeCall hold([&](std::string_view call, int) {
    if (call != "fdatasync" || std::this_thread::get_id() == writer) return;
    stop.request_stop();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!released && !(held_out = std::chrono::steady_clock::now() > give_up))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto replacement = FileReplacement::begin(tmp / "out");
  ASSERT_TRUE(replacement) << replacement.error().message();
  uint64_t written = 0;
  Result<void, std::error_code> last;
  while (written < 3 * FileReplacement::kFlushBytes && (last = replacement->write(chunk, stop.get_token())))
    written += chunk.size();
  EXPECT_FALSE(held_out);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), std::errc::operation_canceled);
  released = true;
}

// Ctrl-C while the new file goes to disk, the long part of its commit, leaves
// the old file and nothing beside it, as before the commit; the rename is the
// point of no return, past which the stop is ignored and the new file stays.
TEST(FileReplacement, AStopIsHonouredUpToTheRename) {
  TempDir tmp;
  struct Case {
    const char* stopped_in;
    bool replaced;
  };
  const Case cases[] = {
      {"await writeback", false},  // waiting for the disk, a piece at a time
      {"fdatasync", false},        // the last flush
      {"renameat", true},
  };
  auto schema = arrow::schema({arrow::field("n", arrow::int32())});
  for (auto kind : {results::ResultFileKind::Csv, results::ResultFileKind::JsonArray,
                    results::ResultFileKind::JsonLines, results::ResultFileKind::Parquet}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.stopped_in) + ", kind " + std::to_string(static_cast<int>(kind)));
      write_text(tmp / "out", "old");
      std::stop_source stop;
      BeforeCall stop_there([&](std::string_view call, int) {
        if (call == c.stopped_in) stop.request_stop();
      });
      flight::ResultBatchStream stream(std::make_unique<flight::ScriptedSource>(
          nullptr, std::vector<flight::BatchItem>{flight::BatchItem(flight::batch_of(schema, {"[1, 2]"}))}),
          std::nullopt);
      auto written = rpc::block_on(
          results::write_result_file(kind, tmp / "out", stream, schema, /*format_threads=*/0, stop.get_token()));
      ASSERT_TRUE(stop.stop_requested());
      if (c.replaced) {
        ASSERT_TRUE(written.ok()) << written.error().full_text();
        EXPECT_NE(read_text(tmp / "out"), "old");
      } else {
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().code(), kStoppedErrorCode);
        EXPECT_EQ(read_text(tmp / "out"), "old");
      }
      EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
    }
  }
}

// A Parquet column chunk is written by the library in one call, however many
// pages it makes; a stop requested in the middle of one ends the write at its
// next page, not at the end of the row group.
TEST(FileReplacement, AStopEndsAParquetColumnAtItsNextPage) {
  TempDir tmp;
  // 300 Ki distinct texts of 64 bytes: too many for a dictionary, so pages
  // of about 1 MiB reach the file as they are made, some 19 MiB of them in
  // the one row group.
  constexpr int kRows = 300 << 10;
  arrow::StringBuilder texts;
  for (int i = 0; i < kRows; ++i) {
    std::string text(64, 'x');
    const std::string number = std::to_string(i);
    text.replace(0, number.size(), number);
    ASSERT_TRUE(texts.Append(text).ok());
  }
  auto schema = arrow::schema({arrow::field("s", arrow::utf8())});
  auto batch = arrow::RecordBatch::Make(schema, kRows, {*texts.Finish()});
  write_text(tmp / "out", "old");
  std::stop_source stop;
  // Ctrl-C once the first pieces are written; the temporary file's size is
  // read then and at the end, through a descriptor that outlives its name.
  UniqueFd temp;
  uint64_t size_at_stop = 0;
  BeforeCall stop_there([&](std::string_view call, int fd) {
    if (call != "writeback" || stop.stop_requested()) return;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    size_at_stop = static_cast<uint64_t>(st.st_size);
    temp.reset(::dup(fd));
    stop.request_stop();
  });
  flight::ResultBatchStream stream(
      std::make_unique<flight::ScriptedSource>(nullptr, std::vector<flight::BatchItem>{flight::BatchItem(batch)}),
      std::nullopt);
  auto written = rpc::block_on(results::write_result_file(results::ResultFileKind::Parquet, tmp / "out", stream,
                                                          schema, /*format_threads=*/0, stop.get_token()));
  ASSERT_TRUE(stop.stop_requested());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), kStoppedErrorCode);
  struct stat st {};
  ASSERT_EQ(::fstat(temp.get(), &st), 0);
  EXPECT_LE(static_cast<uint64_t>(st.st_size), size_at_stop + (2 << 20));
  EXPECT_EQ(read_text(tmp / "out"), "old");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

// The kernel's rule for links in sticky world-writable directories: followed
// only when the link belongs to the caller or to the directory's owner.
// Refused, the error names the link and nothing is written anywhere.
// A replacement takes over the permission bits of the file it replaces, never
// its setuid, setgid or sticky bit: a result written over a setuid program
// must not run with its owner's rights. A mode given for a new file is held to
// the same bits.
TEST(FileReplacement, KeepsOnlyThePermissionBits) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // nullopt: no file there yet
    std::optional<fs::perms> new_file_mode;
    mode_t want;
  } cases[] = {
      {"setuid and setgid program", 06755, std::nullopt, 0755},
      {"setuid only", 04700, std::nullopt, 0700},
      {"sticky file", 01644, std::nullopt, 0644},
      {"plain file", 0640, std::nullopt, 0640},
      {"existing file wins over the new-file mode", 02750, fs::perms::owner_read, 0750},
      {"new file, setuid asked", std::nullopt, static_cast<fs::perms>(04600), 0600},
      {"new file, plain mode", std::nullopt, static_cast<fs::perms>(0640), 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tmp / "out";
    fs::remove(path);
    if (c.existing) {
      write_text(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
      struct stat before {};
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      ASSERT_EQ(before.st_mode & 07777, *c.existing) << "the file system must hold the special bits for this test";
    }
    auto replacement = FileReplacement::begin(path, c.new_file_mode);
    ASSERT_TRUE(replacement) << replacement.error().message();
    ASSERT_TRUE(replacement->write("new"));
    ASSERT_TRUE(replacement->commit());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.want);
    EXPECT_EQ(read_text(path), "new");
  }
}

TEST(FileReplacement, LinksInSharedDirectoriesFollowTheKernelsRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t kOther = 54321;
  constexpr uid_t kSelf = 0;
  struct Case {
    const char* name;
    mode_t dir_mode;
    uid_t dir_owner;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"another user's link in a shared sticky directory", 01777, kSelf, kOther, false},
      {"the caller's own link there", 01777, kSelf, kSelf, true},
      {"a link of the directory's owner", 01777, kOther, kOther, true},
      {"another user's link, directory not sticky", 0777, kSelf, kOther, true},
      {"another user's link, sticky directory not world-writable", 01775, kSelf, kOther, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path shared = tmp / "shared";
    const fs::path victim = tmp / "home/important.csv";
    write_text(victim, "precious");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.dir_mode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.dir_owner, 0), 0);
    fs::create_symlink(victim, shared / "out.csv");
    ASSERT_EQ(::lchown((shared / "out.csv").c_str(), c.link_owner, 0), 0);

    auto replacement = FileReplacement::begin(shared / "out.csv");
    if (c.followed) {
      ASSERT_TRUE(replacement) << replacement.error().message();
      ASSERT_TRUE(replacement->write("new"));
      ASSERT_TRUE(replacement->commit());
      EXPECT_EQ(read_text(victim), "new");
      EXPECT_TRUE(fs::is_symlink(shared / "out.csv"));
      continue;
    }
    ASSERT_FALSE(replacement);
    EXPECT_EQ(replacement.error().code, std::errc::permission_denied);
    EXPECT_EQ(replacement.error().message(), "not following the symbolic link " + (shared / "out.csv").string() +
                                                 ": it belongs to another user in the shared sticky directory " +
                                                 shared.string());
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_EQ(names_in(victim.parent_path()), std::vector<std::string>{"important.csv"});
  }
}

// The rule holds for every link of a chain, and for every writer that replaces files.
TEST(FileReplacement, EveryLinkOfAChainIsChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TempDir tmp;
  const fs::path shared = tmp / "shared";
  write_text(tmp / "home/important.csv", "precious");
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(tmp / "home/important.csv", shared / "planted");
  ASSERT_EQ(::lchown((shared / "planted").c_str(), 54321, 0), 0);
  // The caller's own link, in its own directory, leads to the planted one.
  fs::create_symlink("../shared/planted", tmp / "home/mine.csv");

  auto direct = FileReplacement::begin(tmp / "home/mine.csv");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().refused_link, tmp / "home/../shared/planted");

  auto schema = arrow::schema({arrow::field("n", arrow::int32())});
  flight::ResultBatchStream stream(std::make_unique<flight::ScriptedSource>(
      nullptr, std::vector<flight::BatchItem>{flight::BatchItem(flight::batch_of(schema, {"[1]"}))}),
      std::nullopt);
  auto result = rpc::block_on(results::write_result_file(results::ResultFileKind::Csv, shared / "planted", stream, schema));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Io error: not following the symbolic link " + (shared / "planted").string() +
                                          ": it belongs to another user in the shared sticky directory " +
                                          shared.string());
  auto config = config::write_file_atomic(shared / "planted", "x", fs::perms::owner_read);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().refused_link, shared / "planted");
  EXPECT_EQ(read_text(tmp / "home/important.csv"), "precious");
}

}  // namespace
}  // namespace corvane
