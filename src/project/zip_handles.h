// Owners of libzip's handles, for the archives written and read in memory.
#pragma once

#include <zip.h>

#include <memory>

namespace corvane::project {

struct ZipArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
/// An open archive. Dropping it discards it: an archive being written loses
/// everything not committed by a successful `zip_close`, and one being read
/// has nothing to write back.
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDeleter>;

struct ZipSourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
/// A data source not yet handed to an archive; once an archive takes it, the
/// archive frees it and the owner lets go.
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceDeleter>;

struct ZipEntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
/// One entry of an archive opened for reading.
using ZipEntry = std::unique_ptr<zip_file_t, ZipEntryDeleter>;

}  // namespace corvane::project
