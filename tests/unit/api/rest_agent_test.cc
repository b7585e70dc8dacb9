#include "api/rest_agent.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "api/local_http_server.h"

namespace corvane::api {
namespace {

using corvane::testing::LocalHttpServer;
using corvane::testing::ScriptedReply;

PreparedRequest request_to(const LocalHttpServer& server, HttpMethod method, const std::string& path) {
  return PreparedRequest(method, server.origin() + path);
}

// Sets or clears an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A TCP socket bound to 127.0.0.1 on a free port, not yet listening.
int bind_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(RestAgent, ErrorStatusesAreRepliesWithTheirBodies) {
  LocalHttpServer server;
  RestAgent agent;
  for (uint16_t status : {200, 204, 404, 409, 500, 503}) {
    std::string body = status == 204 ? "" : "{\"status\":" + std::to_string(status) + "}";
    server.enqueue(ScriptedReply::json(status, body));
    auto r = agent.send(request_to(server, HttpMethod::Get, "/catalog/v0/branches?"));
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, body);
  }
  EXPECT_EQ(server.unmatched(), 0);
  // A bare "?" is sent as it was built.
  EXPECT_EQ(server.requests().back().target, "/catalog/v0/branches?");
}

TEST(RestAgent, SendsMethodBodyAndHeadersExactlyAsPrepared) {
  LocalHttpServer server;
  RestAgent agent;
  struct Case {
    HttpMethod method;
    std::string body;
  };
  const Case cases[] = {
      {HttpMethod::Get, ""},
      {HttpMethod::Post, "{\"branch_name\":\"x\"}"},
      {HttpMethod::Post, ""},
      {HttpMethod::Patch, "{\"tag_name\":\"v2\"}"},
      {HttpMethod::Delete, "{}"},
      {HttpMethod::Delete, ""},
  };
  for (const auto& c : cases) {
    server.enqueue(ScriptedReply::json(200, "{}"));
    auto request = request_to(server, c.method, "/catalog/v0/branches/..%2F/a[b]c|d^e\\f;g=h&i,(j)~k@m:n?a=1");
    ASSERT_TRUE(request.set_header("user-agent", "corvane-cli/0.2.0"));
    ASSERT_TRUE(request.set_header("authorization", "Bearer k"));
    if (!c.body.empty()) request.set_json_body(c.body);
    ASSERT_TRUE(agent.send(request));
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].method, method_name(cases[i].method));
    // Dot segments and escapes go out untouched.
    EXPECT_EQ(seen[i].target, "/catalog/v0/branches/..%2F/a[b]c|d^e\\f;g=h&i,(j)~k@m:n?a=1");
    EXPECT_EQ(seen[i].body, cases[i].body);
    EXPECT_EQ(seen[i].header("user-agent"), "corvane-cli/0.2.0");
    EXPECT_EQ(seen[i].header("authorization"), "Bearer k");
    EXPECT_FALSE(seen[i].has_header("expect"));
    EXPECT_NE(seen[i].header("accept-encoding").find("gzip"), std::string::npos);
    if (!cases[i].body.empty()) {
      EXPECT_EQ(seen[i].header("content-type"), "application/json");
      auto lengths = std::count_if(seen[i].headers.begin(), seen[i].headers.end(),
                                   [](const auto& h) { return h.first == "content-length"; });
      EXPECT_EQ(lengths, 1);
    }
  }
}

TEST(RestAgent, DecodesGzipReplies) {
  LocalHttpServer server;
  const std::string zipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x49\x2c\x49\x54\xb2\x52\xaa\xca\x2c\x28"
      "\x48\x4d\x51\xaa\x05\x00\xae\xc5\x2c\x8e\x11\x00\x00\x00",
      37);
  auto reply = ScriptedReply::json(200, zipped);
  reply.headers.emplace_back("content-encoding", "gzip");
  server.enqueue(reply);
  auto r = RestAgent().send(request_to(server, HttpMethod::Get, "/x"));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->body, "{\"data\":\"zipped\"}");
}

TEST(RestAgent, FailuresBeforeAReplyAreTransportErrors) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  const Case cases[] = {
      {"closed without reply", ScriptedReply::close()},
      {"not HTTP", ScriptedReply::garbage("this is not HTTP\r\n\r\n")},
      {"bad status line", ScriptedReply::garbage("HTTP/1.1 abc Nope\r\n\r\n")},
      {"truncated body", ScriptedReply::garbage("HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"da")},
      {"bad gzip", ScriptedReply{ScriptedReply::Action::Reply, 200, {{"content-encoding", "gzip"}}, "plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server;
    server.enqueue(c.reply);
    auto r = RestAgent().send(request_to(server, HttpMethod::Get, "/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kTransportErrorCode);
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(RestAgent, ConnectionRefusedNamesTheLayer) {
  // A bound socket that does not listen: the port stays ours and refuses.
  uint16_t port = 0;
  int fd = bind_loopback(port);
  ASSERT_GE(fd, 0);
  auto r = RestAgent().send(PreparedRequest(HttpMethod::Get, "http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), kTransportErrorCode);
  EXPECT_NE(r.error().message().find("onnect"), std::string::npos) << r.error().message();
  ::close(fd);
}

TEST(RestAgent, StalledServerHitsTheTimeout) {
  LocalHttpServer server;
  server.enqueue(ScriptedReply::stall());
  RestAgent agent(RestAgentOptions{std::chrono::milliseconds(200)});
  auto r = agent.send(request_to(server, HttpMethod::Get, "/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), kTransportErrorCode);
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST(RestAgent, OffersOnlyHttp11OverTls) {
  // A listener that keeps the first TLS record (the ClientHello, with the
  // offered application protocols in the clear) and hangs up.
  uint16_t port = 0;
  int listener = bind_loopback(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string hello;
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    // The record header holds the record's length in bytes 3 and 4.
    auto whole = [&] {
      if (hello.size() < 5) return false;
      size_t body = (static_cast<size_t>(static_cast<unsigned char>(hello[3])) << 8) |
                    static_cast<unsigned char>(hello[4]);
      return hello.size() >= 5 + body;
    };
    while (!whole()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      hello.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  });
  auto r = RestAgent().send(
      PreparedRequest(HttpMethod::Get, "https://127.0.0.1:" + std::to_string(port) + "/x"));
  server.join();
  ::close(listener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), kTransportErrorCode);
  ASSERT_GE(hello.size(), 5u);
  EXPECT_EQ(hello[0], '\x16');  // a handshake record
  EXPECT_NE(hello.find("\x08http/1.1"), std::string::npos);
  EXPECT_EQ(hello.find("\x02h2"), std::string::npos);
}

TEST(RestAgent, TakesTheProxyFromTheEnvironment) {
  LocalHttpServer proxy;
  proxy.enqueue(ScriptedReply::json(200, "{}"));
  ScopedEnv http_proxy("http_proxy", proxy.origin().c_str());
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  // The name never resolves: only the proxy on 127.0.0.1 can answer.
  auto r = RestAgent().send(PreparedRequest(HttpMethod::Get, "http://catalog.invalid/catalog/v0/tags?"));
  ASSERT_TRUE(r) << r.error().full_text();
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Through a proxy curl writes the absolute form and drops a bare "?".
  EXPECT_EQ(seen[0].path, "http://catalog.invalid/catalog/v0/tags");
}


// A keep-alive HTTP server that answers "ok" to every request and records,
// for each request, which of its accepted connections carried it.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    listen_fd_ = bind_loopback(port_);
    ::listen(listen_fd_, 8);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~KeepAliveServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : connections_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// The connection number (0, 1, ...) of each request, in arrival order.
  std::vector<int> connection_of_requests() const {
    std::lock_guard lock(mu_);
    return served_;
  }

 private:
  void accept_loop() {
    for (int n = 0;; ++n) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      connections_.emplace_back([this, fd, n] { serve(fd, n); });
    }
  }
  void serve(int fd, int n) {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return;
      pending.append(buf, static_cast<size_t>(got));
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        pending.erase(0, end + 4);
        {
          std::lock_guard lock(mu_);
          served_.push_back(n);
        }
        static constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      }
    }
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> connections_;
  std::vector<int> served_;
  std::thread acceptor_;
};

TEST(RestAgent, AForkedChildOpensItsOwnConnection) {
  KeepAliveServer server;
  RestAgent agent;
  const PreparedRequest request(HttpMethod::Get, server.origin() + "/ping");
  ASSERT_TRUE(agent.send(request));  // the parent's connection, kept alive

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto reply = agent.send(request);
    ::_exit(reply && reply->body == "ok" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The parent goes on over its own connection.
  auto again = agent.send(request);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(again->body, "ok");
  EXPECT_EQ(server.connection_of_requests(), (std::vector<int>{0, 1, 0}));
}

}  // namespace
}  // namespace corvane::api
