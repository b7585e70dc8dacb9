/*
 * Builds the merge and revert requests, turns commit filters into query entries, and splits a
 * commit message into subject and body. The splitting works on views into the caller's string, so
 * the message must outlive the results. Both halves start from the same `trim`, which keeps them
 * agreed on which line is first.
 */
#include "api/catalog_commits.h"

#include <cstdint>

namespace corvane::api {
namespace {

bool is_unicode_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Decodes the UTF-8 sequence at `s[pos]`, `len` bytes long; invalid input
// decodes as a non-space so that it is kept.
uint32_t decode_at(std::string_view s, size_t pos, size_t len) {
  // Plain `char` may be signed; without the cast, bytes from 0x80 up would sign-extend and spoil
  // the shifts below.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1fu) << 6) | (b(1) & 0x3fu);
    // For example, E3 80 80 gives 0x3000, the ideographic space.
    case 3: return ((b(0) & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    case 4: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3fu) << 12) | ((b(2) & 0x3fu) << 6) | (b(3) & 0x3fu);
    default: return 0xfffd;
  }
}

// Returns 0 for a byte that cannot lead a sequence, such as a continuation byte.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 0;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = sequence_length(static_cast<unsigned char>(s[begin]));
    // The bounds test must come before `decode_at`, which reads `len` bytes unchecked.
    if (len == 0 || begin + len > s.size() || !is_unicode_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte. With "a" followed by E3 80 80, `end` is
    // 4, `start` stops at 1, and the three bytes go as one space.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    size_t len = end - start;
    if (sequence_length(static_cast<unsigned char>(s[start])) != len ||
        !is_unicode_white_space(decode_at(s, start, len))) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::string_view> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

Result<PreparedRequest> merge_branch_request(const MergeArgs& args, const config::ResolvedConfig& config) {
  JsonBodyWriter body;
  body.optional_string("commit_message", args.commit_message);
  write_commit_options(body, args.options);
  return with_json_body(
      catalog_request(HttpMethod::Post, kRefMergePath, {args.source_ref, args.target_branch}, config),
      body.finish());
}

// The path wants source ref, table, target branch, which is not the field order of `RevertArgs`.
// "replace" is written even when false.
Result<PreparedRequest> revert_table_request(const RevertArgs& args, const config::ResolvedConfig& config) {
  JsonBodyWriter body;
  body.boolean("replace", args.replace);
  write_commit_options(body, args.options);
  return with_json_body(catalog_request(HttpMethod::Post, kTableRevertPath,
                                        {args.source_ref, args.table, args.target_branch}, config),
                        body.finish());
}

// Filled by position, and the members share one type, so a changed field order in `CommitFilters`
// would compile and send filters under wrong keys.
CommitFilters commit_filter_query(const CommitListFilters& f) {
  CommitFilters out{f.message,        f.author_username,        f.author_name,
                    f.author_email,   f.authored_date,          f.authored_date_start_at,
                    f.authored_date_end_at, f.parent_hash,      std::nullopt,
                    f.filter};
  if (f.properties) out.filter_by_properties = json_string_map(*f.properties);
  return out;
}

void serialize_commit_filters(const CommitFilters& f, QueryString& query) {
  query.add("filter_by_message", f.filter_by_message)
      .add("filter_by_author_username", f.filter_by_author_username)
      .add("filter_by_author_name", f.filter_by_author_name)
      .add("filter_by_author_email", f.filter_by_author_email)
      .add("filter_by_authored_date", f.filter_by_authored_date)
      .add("filter_by_authored_date_start_at", f.filter_by_authored_date_start_at)
      .add("filter_by_authored_date_end_at", f.filter_by_authored_date_end_at)
      .add("filter_by_parent_hash", f.filter_by_parent_hash)
      .add("filter_by_properties", f.filter_by_properties)
      .add("filter", f.filter);
}

// Leading blank lines are trimmed first, so "\n\nFix\nWhy" has the subject "Fix".
std::optional<std::string_view> commit_subject(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  std::string_view text = trim(*message);
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return non_empty(trim(line));
}

std::optional<std::string_view> commit_message_body(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  std::string_view text = trim(*message);
  size_t newline = text.find('\n');
  // Without this return, `npos + 1` would wrap to 0 and the subject would come back as the body.
  if (newline == std::string_view::npos) return std::nullopt;
  return non_empty(trim(text.substr(newline + 1)));
}

}  // namespace corvane::api
