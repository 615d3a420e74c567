#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kt4::tests {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

void PinDiscoveryToLoopback() {
  // Held until the process ends; nobody reads it, it only keeps the port from anyone else.
  static const GroupSocket* const sink = new GroupSocket;
  ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
  UseDiscoveryPort(sink->port());
}

void UseDiscoveryPort(std::uint16_t port) {
  ::setenv("KT4_ADDP_PORT", std::to_string(port).c_str(), 1);
}

GroupSocket::GroupSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    Fail("group socket");
  }
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = 0;
  ::inet_pton(AF_INET, "224.0.5.128", &group.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0) {
    Fail("group socket bind");
  }
  // Only this socket's own membership counts: datagrams for groups that other sockets joined stay out.
  int off = 0;
  if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0) {
    Fail("group socket IP_MULTICAST_ALL");
  }
  ip_mreq membership{};
  membership.imr_multiaddr = group.sin_addr;
  ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
  if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    Fail("group socket join");
  }
  socklen_t length = sizeof group;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&group), &length) != 0) {
    Fail("group socket name");
  }
  port_ = ntohs(group.sin_port);
}

GroupSocket::~GroupSocket() {
  ::close(fd_);
}

}  // namespace kt4::tests
