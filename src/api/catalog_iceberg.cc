/*
 * Serializes the registration arguments to JSON and posts them to the Iceberg path, whose first
 * segment is the prefix and second the namespace.
 */
#include "api/catalog_iceberg.h"

#include "api/catalog_common.h"
#include "api/iceberg.h"

namespace corvane::api {

Result<PreparedRequest> register_table_request(const RegisterTableArgs& args, const config::ResolvedConfig& config) {
  std::string body;
  serialize_register_table_request(body, RegisterTableRequest{args.name, args.metadata_location, args.overwrite});
  return with_json_body(
      catalog_request(HttpMethod::Post, kIcebergRegisterPath, {args.prefix, args.namespace_name}, config),
      std::move(body));
}

}  // namespace corvane::api
