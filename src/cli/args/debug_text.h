// The one-line debug text of parsed argument records, the form in which the
// "cli invocation" log event records the parsed command:
//   QueryArgs { sql: Some("SELECT 1"), ref: None, ..., arg: [], priority: None }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args/text.h"
#include "cli/args/value_parsers.h"

namespace corvane::cli::args {

/// Stands in for a value that must not reach a log: prints as <redacted>.
struct Redacted {};

inline void debug_value(std::string& out, const std::string& v) { out += debug_quote(v); }
inline void debug_value(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void debug_value(std::string& out, std::uint64_t v) { out += std::to_string(v); }
inline void debug_value(std::string& out, std::int64_t v) { out += std::to_string(v); }
inline void debug_value(std::string& out, std::int32_t v) { out += std::to_string(v); }
inline void debug_value(std::string& out, Redacted) { out += "<redacted>"; }
inline void debug_value(std::string& out, const KeyValue& kv) {
  out += "KeyValue(" + debug_quote(kv.key) + ", " + debug_quote(kv.value) + ")";
}
inline void debug_value(std::string& out, const Priority& p) { out += "Priority(" + std::to_string(p.value) + ")"; }
/// A password written into a URL stays out of the log.
inline void debug_value(std::string& out, const Url& u) {
  std::string text = u.serialization;
  if (u.password) {
    std::string written = u.scheme + "://" + u.username + ":" + *u.password + "@";
    if (text.compare(0, written.size(), written) == 0) {
      text = u.scheme + "://" + u.username + ":<redacted>@" + text.substr(written.size());
    }
  }
  out += "Url(" + debug_quote(text) + ")";
}

template <class T>
void debug_value(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_value(out, *v);
  out += ")";
}

template <class T>
void debug_value(std::string& out, const std::vector<T>& v) {
  out += "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    debug_value(out, v[i]);
  }
  out += "]";
}

/// Writes "Name { field: value, ... }" one field at a time.
class RecordText {
 public:
  RecordText(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  template <class T>
  RecordText& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    debug_value(out_, value);
    return *this;
  }
  void end() { out_ += first_ ? "}" : " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

/// Text that is already in debug form.
struct Verbatim {
  std::string text;
};
inline void debug_value(std::string& out, const Verbatim& v) { out += v.text; }

/// The chosen member of a choice of subcommands as "Name(record)", `names`
/// giving the member names in the order of the variant's alternatives.
template <class... Ts>
Verbatim choice_text(const std::variant<Ts...>& choice, const char* const (&names)[sizeof...(Ts)]) {
  Verbatim v;
  std::visit(
      [&](const auto& record) {
        v.text += names[choice.index()];
        v.text += "(";
        debug_value(v.text, record);
        v.text += ")";
      },
      choice);
  return v;
}

}  // namespace corvane::cli::args
