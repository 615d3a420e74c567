#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kt4::tests {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Writes `text` to a file of /proc/self; an empty string, or what went wrong.
std::string WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return SystemError(path, errno);
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  return written ? std::string() : SystemError(path, error);
}

}  // namespace

std::string EnterPrivateNetwork() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Root makes the namespace directly. Anyone else, or root without the right in a container, makes a
  // user namespace with it, which maps the same ids so that files keep their owner.
  if (::unshare(CLONE_NEWNET) != 0) {
    const std::string direct = std::strerror(errno);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return SystemError("no network namespace for the test: unshare: " + direct + "; with a user namespace",
                         errno);
    }
    const std::string maps[] = {
        WriteProcFile("/proc/self/setgroups", "deny"),
        WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"),
        WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")};
    for (const std::string& error : maps) {
      if (!error.empty()) {
        return error;
      }
    }
  }
  // A new namespace's loopback device is down; up, it has 127.0.0.0/8.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return SystemError("socket", errno);
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = SystemError("the loopback device's flags", errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      error = SystemError("the loopback device up", errno);
    }
  }
  ::close(fd);
  return error;
}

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
