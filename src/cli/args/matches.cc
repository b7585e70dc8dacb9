/*
 * Stores parsed values under their argument ids and hands them out by move, so an id that was
 * taken reads as absent afterwards.
 */
#include "cli/args/matches.h"

namespace corvane::cli::args {

void Matches::add(const std::string& id, std::any value, bool explicit_value) {
  auto& e = values_[id];
  e.values.push_back(std::move(value));
  // One typed value marks the whole id as given, whatever order defaults arrive in.
  e.explicit_value = e.explicit_value || explicit_value;
}

bool Matches::given(const std::string& id) const {
  auto it = values_.find(id);
  return it != values_.end() && it->second.explicit_value;
}

bool Matches::any_given() const {
  for (const auto& [id, e] : values_) {
    if (e.explicit_value) return true;
  }
  return false;
}

std::vector<std::any> Matches::take_raw(const std::string& id) {
  std::vector<std::any> out;
  auto it = values_.find(id);
  if (it == values_.end()) return out;
  out = std::move(it->second.values);
  values_.erase(it);
  return out;
}

std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
  if (!sub_) return std::nullopt;
  std::pair<std::string, Matches> out{std::move(sub_name_), std::move(*sub_)};
  // Moving from the result leaves the pointer set; without the reset subcommand() would return an
  // emptied result.
  sub_.reset();
  sub_name_.clear();
  return out;
}

}  // namespace corvane::cli::args
