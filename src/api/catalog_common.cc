/*
 * Shares the two steps of building a catalog request: filling in its path and attaching its body.
 */
#include "api/catalog_common.h"

namespace corvane::api {

Result<PreparedRequest> catalog_request(HttpMethod method, std::string_view path_template,
                                        std::initializer_list<std::string_view> segments,
                                        const config::ResolvedConfig& config, std::string_view query) {
  CRV_ASSIGN_OR_RETURN(std::string path, format_path(path_template, segments));
  path.append(query);
  return start_request(method, path, config);
}

Result<PreparedRequest> with_json_body(Result<PreparedRequest> request, std::string body) {
  // A failed request passes through untouched, so builders can nest the calls and leave error
  // checks to the sender.
  if (request) request->set_json_body(std::move(body));
  return request;
}

}  // namespace corvane::api
