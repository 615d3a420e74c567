#include "usb/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <random>

#include "res/resource.h"
#include "res/resources.h"

namespace kt4::usb {
namespace {

int SystemOpen(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
long SystemWrite(int fd, const void* bytes, std::size_t count) {
  return static_cast<long>(::write(fd, bytes, count));
}

constexpr FileSystemCalls kSystemCalls{SystemOpen, SystemWrite, ::fsync, ::close, ::rename, ::access};
std::atomic<const FileSystemCalls*> calls{&kSystemCalls};

const FileSystemCalls& Sys() {
  return *calls.load();
}

// Symbolic links followed further than this form a loop, as the system counts.
constexpr int kMaxLinks = 40;

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that `path` names once its symbolic links are followed; it need not exist. -1 and errno when
// the links loop or cannot be read.
int ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return 0;
    }
    std::string link(PATH_MAX, '\0');
    ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0) {
      return -1;
    }
    link.resize(static_cast<std::size_t>(length));
    current = link.front() == '/' ? link : Folder(current) + "/" + link;
  }
  errno = ELOOP;
  return -1;
}

// Writes every byte; false with errno set otherwise.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    long written = Sys().write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes, flushes and closes `fd`; the cause of the first failure, or kCauseOk.
int FinishFile(int fd, std::string_view bytes, const std::string& path) {
  if (!WriteAll(fd, bytes) || Sys().fsync(fd) != 0) {
    int error = errno;
    Sys().close(fd);
    return FileFailureCause(error, path);
  }
  if (Sys().close(fd) != 0) {
    return FileFailureCause(errno, path);
  }
  return kCauseOk;
}

// A new file beside `target`, created exclusively; -1 and errno when none can be made.
int CreateBeside(const std::string& target, std::string* created) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%u", random(), counter++);
    std::string name = Folder(target) + "/." + BaseName(target) + suffix;
    int fd = Sys().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *created = name;
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void SetFileSystemCallsForTests(const FileSystemCalls* replacement) {
  calls.store(replacement != nullptr ? replacement : &kSystemCalls);
}

int FileFailureCause(int error, const std::string& path) {
  switch (error) {
    case 0:
      return kCauseOk;
    case ENOENT: {
      struct stat folder {};
      bool folder_there = ::stat(Folder(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
      return folder_there ? kCauseNotFound : kCauseBadPath;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kCauseBadPath;
    case EMFILE:
    case ENFILE:
      return kCauseTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kCauseAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kCauseDiskFull;
    case EIO:
      return kCauseIoError;
    default:
      return kCauseOther;
  }
}

std::string FileFailureMessage(int cause) {
  return res::LoadString(res::IDS_FILE_OPEN_FAILED) + ": " + std::to_string(cause);
}

int ReadConfigFile(const std::string& path, std::string* bytes) {
  // Not blocking: a FIFO would otherwise hold the dialog until some writer came.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return FileFailureCause(errno, path);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return FileFailureCause(error, path);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return S_ISDIR(info.st_mode) ? kCauseAccessDenied : kCauseOther;
  }
  // The limit counts what is read, not what the file system reports: one byte more than allowed is
  // enough to refuse the file.
  std::string read(kMaxConfigFileBytes + 1, '\0');
  std::size_t total = 0;
  while (total < read.size()) {
    ssize_t n = ::read(fd, read.data() + total, read.size() - total);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      ::close(fd);
      return FileFailureCause(error, path);
    }
    if (n == 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (total > kMaxConfigFileBytes) {
    return kCauseOther;
  }
  read.resize(total);
  *bytes = std::move(read);
  return kCauseOk;
}

int WriteConfigFile(const std::string& path, std::string_view bytes) {
  std::string target;
  if (ResolveLinks(path, &target) != 0) {
    return FileFailureCause(errno, path);
  }
  struct stat old {};
  bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing) {
    if (S_ISDIR(old.st_mode)) {
      return kCauseAccessDenied;
    }
    if (!S_ISREG(old.st_mode)) {
      return kCauseOther;  // a FIFO or a device is no configuration file, and is not replaced by one
    }
    if (Sys().access(target.c_str(), W_OK) != 0) {
      return FileFailureCause(errno, target);  // a read-only file stays as it is
    }
  }

  std::string created;
  int fd = CreateBeside(target, &created);
  if (fd < 0) {
    int error = errno;
    if (!replacing || (error != EACCES && error != EPERM && error != EROFS)) {
      return FileFailureCause(error, target);
    }
    // The folder takes no new file, but the file itself may be written: write it in place. Not
    // truncated before the new text is all there (a full disk would leave it empty), and never a FIFO or
    // a device, which would block or swallow the text.
    fd = Sys().open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      return FileFailureCause(errno, target);
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      Sys().close(fd);
      return kCauseOther;
    }
    if (!WriteAll(fd, bytes) || ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      int failure = errno;
      Sys().close(fd);
      return FileFailureCause(failure, target);
    }
    return FinishFile(fd, {}, target);
  }

  if (replacing) {
    // The new file takes the old one's place with its permissions (and its owner, where allowed).
    ::fchmod(fd, old.st_mode & 07777);
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither owner nor group are ours to give: the file keeps the writer's, as a new file would.
    }
  }
  int cause = FinishFile(fd, bytes, created);
  if (cause == kCauseOk && Sys().rename(created.c_str(), target.c_str()) != 0) {
    cause = FileFailureCause(errno, target);
  }
  if (cause != kCauseOk) {
    ::unlink(created.c_str());
    return cause;
  }
  // The new name is on disk once the folder is.
  int folder = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return kCauseOk;
}

}  // namespace kt4::usb
