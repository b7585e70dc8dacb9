#include "cli/parameter/parameter_command.h"

#include <sstream>

#include "cli/app/runtime.h"
#include "cli/info/corvane_info.h"
#include "project/parameter_command.h"

namespace corvane::cli {
namespace {

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

project::ParameterSetType set_type(ParameterSetType t) {
  switch (t) {
    case ParameterSetType::Int: return project::ParameterSetType::Int;
    case ParameterSetType::Float: return project::ParameterSetType::Float;
    case ParameterSetType::Bool: return project::ParameterSetType::Bool;
    case ParameterSetType::Str: return project::ParameterSetType::Str;
    case ParameterSetType::Secret: return project::ParameterSetType::Secret;
  }
  return project::ParameterSetType::Str;
}

project::ParameterArgs core_args(ParameterArgs args) {
  return std::visit(
      [](auto&& a) -> project::ParameterArgs {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ParameterLsArgs>) {
          return project::ParameterLsArgs{as_path(a.project_dir)};
        } else if constexpr (std::is_same_v<T, ParameterRmArgs>) {
          return project::ParameterRmArgs{std::move(a.name), as_path(a.project_dir)};
        } else {
          project::ParameterSetArgs s;
          s.name = std::move(a.name);
          s.default_value = std::move(a.default_value);
          if (a.type) s.type = set_type(*a.type);
          s.description = std::move(a.description);
          s.required = a.required;
          s.optional = a.optional;
          s.file = as_path(a.file);
          s.project_dir = as_path(a.project_dir);
          return s;
        }
      },
      std::move(args.command));
}

}  // namespace

Status parameter_command(const CommandContext& ctx, ParameterArgs args) {
  std::ostringstream table;
  project::ParameterCommandContext core;
  core.out = &table;
  core.color = ctx.io.out->colors();
  core.client_timeout = ctx.client_timeout;
  // Secret values are encrypted with the organisation key, asked of the job
  // service on a runtime of its own for that one call.
  core.fetch_org_public_key = [&ctx](std::chrono::nanoseconds time_limit) {
    return block_on_command([&] { return fetch_org_public_key(ctx, time_limit); });
  };
  CRV_TRY(project::run_parameter_command(core, core_args(std::move(args))));
  return ctx.io.out->write(table.str());
}

}  // namespace corvane::cli
