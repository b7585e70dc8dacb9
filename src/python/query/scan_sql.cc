#include "python/query/scan_sql.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvane::python {
namespace {

// The SQL parser's refusal size for a filter statement.
constexpr size_t kMaxFilterBytes = 16 * 1024 * 1024;

// Words a bare identifier must not be, and words that start a clause of their
// own: at the top level of a filter they would end the expression.
constexpr std::array<std::string_view, 21> kClauseWords = {
    "from",  "where",  "group",   "having", "order", "limit",  "offset", "union",   "intersect", "except", "window",
    "qualify", "into", "fetch",  "as",     "select", "values", "with",   "returning", "lateral", "join"};
constexpr std::array<std::string_view, 24> kOtherReserved = {
    "all",  "and",  "any",     "asc",  "between", "by",    "case",  "cast",  "desc",  "distinct", "else",  "end",
    "exists", "false", "in",   "is",   "like",    "not",   "null",  "on",    "or",    "then",     "true",  "when"};

std::string lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_clause_word(std::string_view word) {
  std::string w = lower(word);
  return std::find(kClauseWords.begin(), kClauseWords.end(), w) != kClauseWords.end();
}

bool is_reserved(std::string_view word) {
  std::string w = lower(word);
  return is_clause_word(w) || std::find(kOtherReserved.begin(), kOtherReserved.end(), w) != kOtherReserved.end();
}

bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || std::isdigit(c) || c == '$'; }

bool is_plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) && first < 0x80) && first != '_') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && (std::isalnum(c) || c == '_');
  });
}

std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

enum class Tok { Word, QuotedIdent, String, Number, Symbol };

struct Token {
  Tok kind;
  std::string text;  // as it is written back
};

// Reads a quoted run starting at `i` (the opening quote); the doubled quote
// is the escape. Returns the position after the closing quote, or npos.
size_t quoted_end(std::string_view s, size_t i, char close) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::string_view::npos;
}

std::optional<std::vector<Token>> tokenize(std::string_view s) {
  static constexpr std::array<std::string_view, 11> kLong = {"->>", "<=", ">=", "<>", "!=", "==", "||",
                                                              "::",  "->", "<<", ">>"};
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (s.substr(i, 2) == "/*") {
      size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      size_t end = quoted_end(s, i, static_cast<char>(c));
      if (end == std::string_view::npos) return std::nullopt;
      if (c == '\'') {
        out.push_back({Tok::String, std::string(s.substr(i, end - i))});
      } else {
        // Both identifier quotes are written back in the standard one.
        std::string inner;
        for (size_t j = i + 1; j + 1 < end; ++j) {
          inner.push_back(s[j]);
          if (s[j] == static_cast<char>(c)) ++j;
        }
        out.push_back({Tok::QuotedIdent, quoted(inner, '"')});
      }
      i = end;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E')))) {
        ++j;
      }
      out.push_back({Tok::Number, std::string(s.substr(i, j - i))});
      i = j;
    } else if (ident_start(c)) {
      size_t j = i;
      while (j < s.size() && ident_char(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Tok::Word, std::string(s.substr(i, j - i))});
      i = j;
    } else {
      auto longer = std::find_if(kLong.begin(), kLong.end(), [&](std::string_view op) { return s.substr(i, op.size()) == op; });
      if (longer != kLong.end()) {
        out.push_back({Tok::Symbol, std::string(*longer)});
        i += longer->size();
      } else if (std::string_view("+-*/%<>=(),.[];:?|&^~!").find(static_cast<char>(c)) != std::string_view::npos) {
        out.push_back({Tok::Symbol, std::string(1, static_cast<char>(c))});
        ++i;
      } else {
        return std::nullopt;
      }
    }
  }
  return out;
}

bool is_symbol(const Token& t, std::string_view s) { return t.kind == Tok::Symbol && t.text == s; }

// Writes the tokens back: one space between tokens except around "." and
// "::", inside brackets and before a comma, and between a function name and
// its "(".
std::string render(const std::vector<Token>& tokens) {
  std::string out;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (k > 0) {
      const Token& prev = tokens[k - 1];
      bool tight = is_symbol(t, ".") || is_symbol(prev, ".") || is_symbol(t, "::") || is_symbol(prev, "::") ||
                   is_symbol(t, ")") || is_symbol(t, "]") || is_symbol(t, ",") || is_symbol(prev, "(") ||
                   is_symbol(prev, "[") || is_symbol(t, "[") ||
                   (is_symbol(t, "(") && (prev.kind == Tok::QuotedIdent || (prev.kind == Tok::Word && !is_reserved(prev.text))));
      if (!tight) out.push_back(' ');
    }
    out += t.text;
  }
  return out;
}

}  // namespace

std::string sql_identifier(std::string_view name) {
  if (is_plain_identifier(name) && !is_reserved(name)) return std::string(name);
  return quoted(name, '"');
}

std::optional<std::string> parse_scan_filter(std::string_view filter) {
  if (filter.size() + 7 > kMaxFilterBytes) return std::nullopt;
  auto tokens = tokenize(filter);
  if (!tokens) return std::nullopt;
  // One statement may end in a semicolon; anything after it is a second one.
  if (!tokens->empty() && is_symbol(tokens->back(), ";")) tokens->pop_back();
  if (tokens->empty()) return std::nullopt;
  if (tokens->size() == 1 && is_symbol(tokens->front(), "*")) return std::nullopt;
  std::vector<char> open;
  for (const Token& t : *tokens) {
    if (t.kind == Tok::Symbol) {
      if (t.text == ";") return std::nullopt;
      if (t.text == "(" || t.text == "[") {
        open.push_back(t.text[0]);
      } else if (t.text == ")" || t.text == "]") {
        if (open.empty() || open.back() != (t.text == ")" ? '(' : '[')) return std::nullopt;
        open.pop_back();
      } else if (t.text == "," && open.empty()) {
        // Several select items: only one of them could be the condition, and
        // taking the first would return rows the others were meant to exclude.
        return std::nullopt;
      }
    } else if (t.kind == Tok::Word && open.empty() && is_clause_word(t.text)) {
      return std::nullopt;
    }
  }
  if (!open.empty()) return std::nullopt;
  return render(*tokens);
}

Result<std::string, std::string> build_scan_sql(const ScanSpec& spec) {
  std::string select;
  if (!spec.columns) {
    select = "*";
  } else {
    if (spec.columns->empty()) return unexpected(std::string("Empty column list"));
    for (const std::string& column : *spec.columns) {
      if (!select.empty()) select += ", ";
      // Split at every dot, unless that leaves an empty part: then at the
      // first dot only.
      std::vector<std::string_view> parts;
      std::string_view rest(column);
      for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
        parts.push_back(rest.substr(0, dot));
      }
      parts.push_back(rest);
      if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) {
        size_t dot = column.find('.');
        if (dot == std::string::npos) {
          parts = {column};
        } else {
          parts = {std::string_view(column).substr(0, dot), std::string_view(column).substr(dot + 1)};
        }
      }
      for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) select += '.';
        select += parts[k] == "*" ? std::string("*") : sql_identifier(parts[k]);
      }
    }
  }
  std::string sql = "SELECT " + select + " FROM ";
  if (spec.namespace_) sql += sql_identifier(*spec.namespace_) + ".";
  sql += sql_identifier(spec.table);
  if (spec.filter) {
    auto condition = parse_scan_filter(*spec.filter);
    if (!condition) return unexpected(std::string("Invalid SQL filter"));
    sql += " WHERE " + *condition;
  }
  if (spec.limit) sql += " LIMIT " + std::to_string(*spec.limit);
  return sql;
}

}  // namespace corvane::python
