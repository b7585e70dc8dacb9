// The parse result of one command level: the values given for its arguments
// (defaults filled in) and the chosen subcommand with its own result.
// Records take their values out by argument id.
#pragma once

#include <any>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::cli::args {

class Matches {
 public:
  Matches() = default;
  Matches(Matches&&) = default;
  Matches& operator=(Matches&&) = default;

  /// Stores a value of `id`; `explicit_value` is false for defaults.
  void add(const std::string& id, std::any value, bool explicit_value);
  /// Whether a value of `id` came from the command line (not a default).
  bool given(const std::string& id) const;
  /// Whether any argument at this level came from the command line.
  bool any_given() const;
  bool contains(const std::string& id) const { return values_.count(id) != 0; }
  /// Drops what is stored for `id` (used when a deeper level's value wins).
  void erase(const std::string& id) { values_.erase(id); }

  /// Moves the one value of `id` out; absent when none is stored.
  template <class T>
  std::optional<T> take_one(const std::string& id) {
    auto it = values_.find(id);
    if (it == values_.end() || it->second.values.empty()) return std::nullopt;
    std::optional<T> out(std::move(checked<T>(id, it->second.values.front())));
    values_.erase(it);
    return out;
  }

  /// Moves every value of `id` out, in command-line order.
  template <class T>
  std::vector<T> take_all(const std::string& id) {
    std::vector<T> out;
    auto it = values_.find(id);
    if (it == values_.end()) return out;
    for (auto& v : it->second.values) out.push_back(std::move(checked<T>(id, v)));
    values_.erase(it);
    return out;
  }

  /// Moves the stored values of `id` out without looking at their type.
  std::vector<std::any> take_raw(const std::string& id);

  void set_subcommand(std::string name, Matches sub) {
    sub_name_ = std::move(name);
    sub_ = std::make_unique<Matches>(std::move(sub));
  }
  /// The chosen subcommand's name (aliases already resolved) and result.
  std::optional<std::pair<std::string, Matches>> take_subcommand();
  /// The chosen subcommand's result without taking it (null when none).
  Matches* subcommand() { return sub_.get(); }
  const std::string& subcommand_name() const { return sub_name_; }

 private:
  struct Entry {
    std::vector<std::any> values;
    bool explicit_value = false;
  };

  // Reading a value with another type than the one stored is a programming
  // error in the definitions, never a user's mistake: stop at once.
  template <class T>
  static T& checked(const std::string& id, std::any& v) {
    T* p = std::any_cast<T>(&v);
    if (!p) {
      std::fprintf(stderr, "internal error: argument '%s' read with the wrong type\n", id.c_str());
      std::abort();
    }
    return *p;
  }

  std::map<std::string, Entry> values_;
  std::string sub_name_;
  std::unique_ptr<Matches> sub_;
};

}  // namespace corvane::cli::args
