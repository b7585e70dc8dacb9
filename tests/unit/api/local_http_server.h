// A small HTTP/1.1 server on 127.0.0.1 for tests of the REST agent and the
// catalog senders: it records every request and answers from a script.
//
// One connection at a time, one request per connection ("connection: close"
// on every reply), which is all a blocking client needs. A request that
// nothing was scripted for is answered 599 and counted as unmatched, so a
// test that forgets a reply fails on its assertion rather than hanging.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testing {

struct RecordedRequest {
  std::string method;
  /// The request target as sent: path and query, or an absolute URI when the
  /// client spoke to us as a proxy.
  std::string target;
  std::string path;   ///< the target up to "?"
  std::string query;  ///< after "?", raw; empty when there is none
  bool has_query = false;
  /// Header lines in order; names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The value of the first header of that (lower-case) name, or "".
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct ScriptedReply {
  enum class Action {
    Reply,    ///< send status, headers and body
    Close,    ///< close the connection without a byte
    Stall,    ///< hold the connection open without answering until stopped
    Garbage,  ///< send `body` raw, then close
  };
  Action action = Action::Reply;
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static ScriptedReply json(uint16_t status, std::string body);
  static ScriptedReply close() { return {Action::Close, 0, {}, {}}; }
  static ScriptedReply stall() { return {Action::Stall, 0, {}, {}}; }
  static ScriptedReply garbage(std::string bytes) { return {Action::Garbage, 0, {}, std::move(bytes)}; }
};

class LocalHttpServer {
 public:
  /// Binds 127.0.0.1 on a free port and starts serving.
  LocalHttpServer();
  /// Stops serving, releasing any stalled connection.
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>"
  std::string origin() const;

  /// Queues replies, answered in order to the next requests whatever their path.
  void enqueue(ScriptedReply reply);
  /// Everything received so far, in order.
  std::vector<RecordedRequest> requests() const;
  /// Requests that found no scripted reply.
  int unmatched() const;

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::deque<ScriptedReply> script_;
  std::vector<RecordedRequest> requests_;
  int unmatched_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
