// The catalog requests and the job-service channel accept the same API
// endpoints and refuse the others with the same error, before connecting.
#include <gtest/gtest.h>

#include <asio.hpp>

#include "api/request.h"
#include "api/rest_agent.h"
#include "grpc/blocking.h"
#include "grpc/commander.h"

namespace corvane::commander {
namespace {

using namespace std::chrono_literals;

config::Uri parsed(std::string_view text) {
  auto uri = config::parse_uri(text);
  EXPECT_TRUE(uri.ok()) << text;
  return uri.ok() ? *uri : config::Uri{};
}

config::ResolvedConfig profile(config::Uri endpoint) {
  config::ResolvedConfig c;
  c.api_key = "k3y";
  c.api_endpoint = std::move(endpoint);
  c.client_version = "corvane-cli/0.2.0";
  return c;
}

// A listener on the IPv6 loopback that never answers; `reached` tells whether
// a connection is waiting in its backlog (nothing ever accepts it before).
class Ipv6Listener {
 public:
  Ipv6Listener() : acceptor_(io_, {asio::ip::address_v6::loopback(), 0}) { acceptor_.non_blocking(true); }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  bool reached() {
    asio::ip::tcp::socket peer(io_);
    asio::error_code ec;
    acceptor_.accept(peer, ec);
    return !ec;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

TEST(ApiEndpoint, CatalogAndJobServiceAcceptAndRefuseTheSameEndpoints) {
  config::Uri no_host;
  no_host.scheme = "https";
  no_host.port = 443;
  struct Case {
    const char* name;
    config::Uri endpoint;
    const char* refusal;  // nullptr: accepted by both
  };
  const Case cases[] = {
      {"no scheme", parsed("api.example.com:443"), "the API endpoint needs a scheme and a host"},
      {"ftp", parsed("ftp://api.example.com"), "the API endpoint's scheme must be https or http"},
      {"unknown scheme", parsed("grpc://127.0.0.1:50051"), "the API endpoint's scheme must be https or http"},
      {"https without host", no_host, "the API endpoint needs a scheme and a host"},
      {"http with user info", parsed("http://ada:secret@127.0.0.1:8080"),
       "the API endpoint must not carry user information"},
      // https is accepted too (tls_test.cc calls over it); building a TLS
      // channel here would read the trusted roots before that test sets them.
      {"http", parsed("http://127.0.0.1:8080"), nullptr},
      {"upper-case http with a path", parsed("HTTP://127.0.0.1:8080/base"), nullptr},
      {"IPv6 literal", parsed("http://[::1]:8080"), nullptr},
  };
  for (const auto& c : cases) {
    auto rest = api::start_request(api::HttpMethod::Get, "/catalog/v0/branches", profile(c.endpoint));
    auto jobs = connect_commander(profile(c.endpoint), 5s);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(rest.ok()) << c.name << ": " << rest.error().full_text();
      EXPECT_TRUE(jobs.ok()) << c.name << ": " << jobs.error().full_text();
      continue;
    }
    ASSERT_FALSE(rest.ok()) << c.name;
    ASSERT_FALSE(jobs.ok()) << c.name;
    EXPECT_EQ(rest.error().code(), kRequestBuildErrorCode) << c.name;
    EXPECT_EQ(rest.error().chain(), (std::vector<std::string>{"error building request", c.refusal})) << c.name;
    EXPECT_EQ(jobs.error().full_text(), rest.error().full_text()) << c.name;
    EXPECT_EQ(jobs.error().code(), rest.error().code()) << c.name;
  }
}

TEST(ApiEndpoint, AnIpv6LiteralIsReachedFromBothSides) {
  Ipv6Listener rest_listener;
  auto endpoint = parsed("http://[::1]:" + std::to_string(rest_listener.port()));
  auto request = api::start_request(api::HttpMethod::Get, "/catalog/v0/branches", profile(endpoint));
  ASSERT_TRUE(request.ok()) << request.error().full_text();
  EXPECT_EQ(request->uri(), "http://[::1]:" + std::to_string(rest_listener.port()) + "/catalog/v0/branches");
  api::RestAgent agent(api::RestAgentOptions{300ms});
  EXPECT_FALSE(agent.send(*request).ok()) << "the listener never answers";
  EXPECT_TRUE(rest_listener.reached());

  Ipv6Listener job_listener;
  auto client = connect_commander(profile(parsed("http://[::1]:" + std::to_string(job_listener.port()))), 300ms);
  ASSERT_TRUE(client.ok()) << client.error().full_text();
  auto reply = rpc::block_on(client->get_corvane_info({}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, rpc::StatusCode::DeadlineExceeded) << reply.error().to_string();
  EXPECT_TRUE(job_listener.reached());
}

}  // namespace
}  // namespace corvane::commander
