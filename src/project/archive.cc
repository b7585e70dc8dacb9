#include "project/archive.h"

#include <zip.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "config/file_io.h"
#include "project/glob.h"
#include "project/walk.h"

namespace corvane::project {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBuiltinPatterns[] = {"*.py", "*.sql", "requirements.txt", "corvane_project.yml",
                                            "corvane_project.yaml"};

ProjectError io_error(std::string text) { return ProjectError::with_source(ProjectError::Kind::Io, std::move(text)); }

std::string zip_error_text(zip_error_t* err) {
  const char* s = zip_error_strerror(err);
  return s ? s : "zip error";
}

/// An in-memory zip writer over libzip.
class ZipWriter {
 public:
  Result<void, ProjectError> open() {
    zip_error_init(&err_);
    src_ = zip_source_buffer_create(nullptr, 0, 0, &err_);
    if (!src_) return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, zip_error_text(&err_)));
    zip_ = zip_open_from_source(src_, ZIP_TRUNCATE, &err_);
    if (!zip_) return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, zip_error_text(&err_)));
    zip_source_keep(src_);
    return {};
  }

  ~ZipWriter() {
    if (zip_) zip_discard(zip_);
    if (src_) zip_source_free(src_);
    zip_error_fini(&err_);
  }

  Result<void, ProjectError> add(const std::string& name, const std::string& content) {
    void* copy = std::malloc(content.empty() ? 1 : content.size());
    if (!copy) return unexpected(io_error("out of memory"));
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* data = zip_source_buffer(zip_, copy, content.size(), 1);
    if (!data) {
      std::free(copy);
      return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, zip_strerror(zip_)));
    }
    zip_int64_t index = zip_file_add(zip_, name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(data);
      return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, zip_strerror(zip_)));
    }
    auto idx = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00, the zip format's earliest date, for reproducible archives.
    constexpr zip_uint16_t kDate = (0 << 9) | (1 << 5) | 1;
    if (zip_set_file_compression(zip_, idx, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_dostime(zip_, idx, 0, kDate, 0) != 0)
      return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, zip_strerror(zip_)));
    return {};
  }

  Result<std::string, ProjectError> finish() {
    if (zip_close(zip_) != 0) {
      std::string text = zip_strerror(zip_);
      return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, text));
    }
    zip_ = nullptr;
    auto zip_fail = [&] { return unexpected(ProjectError::with_source(ProjectError::Kind::Zip, zip_error_text(zip_source_error(src_)))); };
    if (zip_source_open(src_) != 0) return zip_fail();
    zip_source_seek(src_, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src_);
    zip_source_seek(src_, 0, SEEK_SET);
    std::string out(static_cast<size_t>(size < 0 ? 0 : size), '\0');
    zip_int64_t n = zip_source_read(src_, out.data(), out.size());
    zip_source_close(src_);
    if (n < 0 || static_cast<size_t>(n) != out.size()) return zip_fail();
    return out;
  }

 private:
  zip_error_t err_{};
  zip_source_t* src_ = nullptr;
  zip_t* zip_ = nullptr;
};

}  // namespace

Result<std::string, ProjectError> normalize_include_path(std::string_view entry) {
  ProjectError refused;
  refused.kind = ProjectError::Kind::GlobPatternNotAllowed;
  refused.text = std::string(entry);
  if (entry.size() < 4 || entry.substr(entry.size() - 4) != ".sql") return unexpected(std::move(refused));
  bool absolute = entry[0] == '/' || entry[0] == '\\' ||
                  (entry.size() > 2 && std::isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == ':' &&
                   (entry[2] == '/' || entry[2] == '\\'));
  if (absolute) {
    refused.text += " is an absolute path";
    return unexpected(std::move(refused));
  }
  std::string normalized(entry);
  for (char& c : normalized)
    if (c == '\\') c = '/';
  size_t start = 0;
  while (start <= normalized.size()) {
    size_t slash = normalized.find('/', start);
    std::string_view segment = std::string_view(normalized).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "..") return unexpected(std::move(refused));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (normalized.rfind("./", 0) == 0) normalized.erase(0, 2);
  return normalized;
}

Result<std::string, ProjectError> build_project_archive(const ProjectFile& project) {
  fs::path dir = project.path.parent_path();
  if (project.path.empty() || dir.empty() || project.path == project.path.root_path())
    return unexpected(io_error("invalid project file path"));

  std::vector<std::string> patterns;
  for (const auto& entry : project.include_paths) {
    CRV_ASSIGN_OR_RETURN(std::string normalized, normalize_include_path(entry));
    patterns.push_back(std::move(normalized));
  }

  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return unexpected(io_error(config::io_error_text(ec)));

  std::vector<Glob> globs;
  for (const auto& p : patterns) {
    auto glob = Glob::compile(p);
    if (!glob) return unexpected(ProjectError::with_source(ProjectError::Kind::Glob, glob.error()));
    globs.push_back(std::move(glob).value());
  }
  for (const char* p : kBuiltinPatterns) globs.push_back(*Glob::compile(p));

  WalkOptions options;
  if (project.include_paths.empty()) options.max_depth = 1;
  auto walked = walk_source_tree(root, options);
  if (!walked) return unexpected(ProjectError::with_source(ProjectError::Kind::Ignore, walked.error()));

  std::set<fs::path> files;
  for (const auto& entry : *walked) {
    fs::path resolved = fs::canonical(entry, ec);
    if (ec) return unexpected(io_error(entry.string() + ": " + config::io_error_text(ec)));
    if (!fs::is_regular_file(resolved, ec)) continue;
    auto rel = relative_by_components(resolved, root);
    if (!rel) {
      ProjectError link;
      link.kind = ProjectError::Kind::Symlink;
      link.path = entry;
      link.target = resolved;
      return unexpected(std::move(link));
    }
    for (const auto& g : globs) {
      if (g.matches(*rel)) {
        files.insert(resolved);
        break;
      }
    }
  }

  ZipWriter zip;
  CRV_TRY(zip.open());
  for (const auto& file : files) {
    auto rel = relative_by_components(file, root);
    if (!rel) return unexpected(ProjectError::with_source(ProjectError::Kind::Prefix, "prefix not found"));
    if (!config::is_valid_utf8(*rel)) return unexpected(io_error(file.string() + ": file name is not valid UTF-8"));
    // No zip64: a file of 4 GiB or more cannot be stored.
    auto content = config::read_file(file, 0xFFFFFFFEu);
    if (!content) return unexpected(io_error(file.string() + ": " + config::io_error_text(content.error())));
    CRV_TRY(zip.add(*rel, *content));
  }
  return zip.finish();
}

}  // namespace corvane::project
