// A program started as a shell with `ulimit -f 0` starts it: no byte may be written to a regular file, and
// SIGXFSZ is at its default action, which ends the process unless the program ignores the signal itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kt4::tests {

// The thread sanitizer's runtime writes a file of its own before main() runs, which no file-size limit
// small enough for these tests lets through: under it the limit ends every program, the one under test
// included, so the check says nothing there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kRuntimeWritesBeforeMain = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kRuntimeWritesBeforeMain = true;
#else
inline constexpr bool kRuntimeWritesBeforeMain = false;
#endif
#else
inline constexpr bool kRuntimeWritesBeforeMain = false;
#endif

// Runs `program --version` with its standard output sent to the regular file `output`; the wait status.
// Between fork and exec only async-signal-safe calls: the test process may have threads.
inline int RunVersionUnderFileSizeLimit(const char* program, const std::string& output) {
  const char* output_path = output.c_str();
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit none{0, 0};
    int fd = ::open(output_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::setrlimit(RLIMIT_FSIZE, &none) != 0) {
      ::_exit(127);
    }
    ::execl(program, program, "--version", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    return -1;
  }
  return status;
}

}  // namespace kt4::tests
