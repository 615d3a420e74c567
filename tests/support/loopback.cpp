#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kt4::tests {
namespace {

std::uint16_t PickFreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::abort();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t PinDiscoveryToLoopback() {
  static const std::uint16_t port = [] {
    std::uint16_t picked = PickFreeUdpPort();
    ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
    ::setenv("KT4_ADDP_PORT", std::to_string(picked).c_str(), 1);
    return picked;
  }();
  return port;
}

}  // namespace kt4::tests
