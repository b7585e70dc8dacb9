// Reading datagrams in batches: every datagram comes out once, in order, with
// its sender, whether the kernel hands it over alone or in a coalesced train,
// and whether more are waiting than one read takes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib/quic_internal.h"

namespace corvane::skerrow::quic {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  sockaddr_in address() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return addr;
  }

  /// Sends `payload` as one datagram, or with `segment` > 0 as a train the
  /// kernel cuts into datagrams of that size (UDP GSO).
  bool send(const sockaddr_in& to, const std::vector<uint8_t>& payload, uint16_t segment) const {
    iovec iov{const_cast<uint8_t*>(payload.data()), payload.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof(to);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    if (segment > 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
    }
    return ::sendmsg(fd_, &msg, 0) == static_cast<ssize_t>(payload.size());
  }

 private:
  int fd_;
};

/// `len` bytes counting up from `first`, so that each datagram's bytes show
/// where it was cut from.
std::vector<uint8_t> counting(size_t len, uint8_t first) {
  std::vector<uint8_t> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

TEST(ReceiveBatch, HandsOverEachDatagramOnceInOrder) {
  struct Send {
    size_t len;
    uint16_t segment;  // 0: one plain datagram
  };
  struct Case {
    const char* name;
    std::vector<Send> sends;
    std::vector<size_t> expected_lens;
  };
  const size_t more = ReceiveBatch::kSlots + 3;
  std::vector<Send> many;
  std::vector<size_t> many_lens;
  for (size_t i = 0; i < more; ++i) {
    many.push_back({100 + i, 0});
    many_lens.push_back(100 + i);
  }
  const std::vector<Case> cases = {
      {"plain datagrams of different sizes", {{1200, 0}, {1, 0}, {700, 0}}, {1200, 1, 700}},
      {"a train whose last datagram is short", {{3000, 1200}, {50, 0}}, {1200, 1200, 600, 50}},
      {"more datagrams waiting than one read takes", many, many_lens},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket receiver, sender;
    ReceiveBatch::enable_coalescing(receiver.fd());
    std::vector<uint8_t> sent;
    for (const Send& s : c.sends) {
      auto payload = counting(s.len, static_cast<uint8_t>(sent.size()));
      ASSERT_TRUE(sender.send(receiver.address(), payload, s.segment)) << std::strerror(errno);
      sent.insert(sent.end(), payload.begin(), payload.end());
    }
    pollfd pfd{receiver.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);

    ReceiveBatch batch;
    std::vector<size_t> lens;
    std::vector<uint8_t> received;
    for (size_t filled; (filled = batch.receive(receiver.fd())) > 0;) {
      EXPECT_LE(filled, ReceiveBatch::kSlots);
      batch.for_each_datagram(filled, [&](const uint8_t* data, size_t len, const asio::ip::udp::endpoint& from) {
        lens.push_back(len);
        received.insert(received.end(), data, data + len);
        EXPECT_EQ(from.port(), ntohs(sender.address().sin_port));
      });
    }
    EXPECT_EQ(lens, c.expected_lens);
    EXPECT_EQ(received, sent);
  }
}

}  // namespace
}  // namespace corvane::skerrow::quic
