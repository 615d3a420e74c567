#include "platform/base/safe_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt4 {

OpenedForReading OpenForReading(const std::string& path, ReadableKinds kinds) {
  OpenedForReading result;
  int handle = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (handle < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(handle, &info) != 0) {
    result.error = errno;
    ::close(handle);
    return result;
  }
  const bool pipe = S_ISFIFO(info.st_mode);
  result.regular = S_ISREG(info.st_mode);
  if (!result.regular && !(pipe && kinds == ReadableKinds::kRegularOrPipe)) {
    ::close(handle);
    result.wrong_kind = true;
    result.error = S_ISDIR(info.st_mode) ? EISDIR : 0;
    return result;
  }
  // Through the path descriptor, never the name again: what was checked is what is opened. A FIFO is
  // opened blocking, as reading from it needs a writer anyway.
  std::string reopen = "/proc/self/fd/" + std::to_string(handle);
  result.fd = ::open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (result.regular ? O_NONBLOCK : 0));
  result.error = result.fd < 0 ? errno : 0;
  ::close(handle);
  return result;
}

}  // namespace kt4
