// The working context of one job as Python code reads it: where it ran, its
// model graph, the files of its code snapshot and its user log lines.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "grpc/job_log.h"

namespace corvane::python {

/// One model of a job's graph.
struct DagNode {
  std::string id;
  std::string name;
};

/// A dataflow dependency between two models; a model that reads a table
/// rather than another model's output has no source.
struct DagEdge {
  std::optional<std::string> source_model;
  std::string destination_model;
};

struct JobContext {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> ref;     ///< none rather than empty
  std::optional<std::string> tx_ref;  ///< the transaction branch's name only
  std::vector<commander::JobLogEvent> logs;
  std::vector<DagNode> dag_nodes;
  std::vector<DagEdge> dag_edges;
  /// File name to UTF-8 contents; the order is not meaningful.
  std::unordered_map<std::string, std::string> snapshot_dict;
  std::optional<std::string> error_message;
  std::optional<std::string> sql_query;
};

}  // namespace corvane::python
