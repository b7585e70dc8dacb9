// The texts that the module's record classes print for `repr()` and `str()`.
//
// Texts are written in the quoted form (double quotes, backslash escapes for
// quote, backslash and control characters) and booleans as "true" / "false",
// so that a repr reads the same whatever Python's own conventions are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/job.h"
#include "api/records.h"
#include "grpc/job_log.h"
#include "python/info/info_records.h"
#include "python/state/state_records.h"

namespace corvane::python {

/// `text` in the quoted form.
std::string quote(std::string_view text);
/// "None", or "Some(" with the quoted text and ")".
std::string quote_optional(const std::optional<std::string>& text);
std::string_view bool_text(bool value);

/// "Branch", "Tag" or "DetachedRef": the class word of a reference's repr.
std::string_view ref_class_word(api::CatalogRef::Kind kind);
/// The name, "@" and the hash.
std::string ref_str(const api::CatalogRef& ref);
std::string ref_repr(const api::CatalogRef& ref);

std::string actor_repr(const api::Actor& actor);
std::string commit_repr(const api::Commit& commit);
std::string namespace_repr(const api::Namespace& ns);
std::string table_repr(const api::Table& table);
std::string table_field_repr(const api::TableField& field);
std::string partition_field_repr(const api::PartitionField& field);

std::string job_repr(const api::Job& job);
/// "Error", "Warn", "Debug", "Info" or "Trace".
std::string_view log_level_word(commander::JobLogLevel level);
std::string job_log_event_repr(const commander::JobLogEvent& event);

std::string info_state_repr(const InfoState& info);
std::string organization_info_repr(const OrganizationInfo& org);
std::string user_info_repr(const UserInfo& user);
std::string runner_node_info_repr(const RunnerNodeInfo& runner);

std::string run_execution_context_repr(const RunExecutionContext& ctx);
std::string run_state_repr(const RunState& state);
std::string table_create_plan_state_repr(const TableCreatePlanState& state);
std::string table_create_plan_apply_state_repr(const TableCreatePlanApplyState& state);
std::string table_data_import_state_repr(const TableDataImportState& state);
std::string external_table_create_state_repr(const ExternalTableCreateState& state);

}  // namespace corvane::python
