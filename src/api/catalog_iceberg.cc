#include "api/catalog_iceberg.h"

#include "api/catalog_common.h"

namespace corvane::api {
namespace {

std::string register_body(const RegisterTableArgs& args) {
  std::string body = "{\"name\":";
  append_json_string(body, args.name);
  body += ",\"metadata-location\":";
  append_json_string(body, args.metadata_location);
  body += ",\"overwrite\":";
  body += !args.overwrite ? "null" : (*args.overwrite ? "true" : "false");
  body += "}";
  return body;
}

}  // namespace

Result<PreparedRequest> register_table_request(const RegisterTableArgs& args, const config::ResolvedConfig& config) {
  return with_json_body(
      catalog_request(HttpMethod::Post, kIcebergRegisterPath, {args.prefix, args.namespace_name}, config),
      register_body(args));
}

}  // namespace corvane::api
