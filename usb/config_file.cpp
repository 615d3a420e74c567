#include "usb/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/base/safe_open.h"

namespace kt4::usb {
namespace {

int SystemOpen(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
long SystemPread(int fd, void* bytes, std::size_t count, long offset) {
  return static_cast<long>(::pread(fd, bytes, count, static_cast<off_t>(offset)));
}
long SystemPwrite(int fd, const void* bytes, std::size_t count, long offset) {
  return static_cast<long>(::pwrite(fd, bytes, count, static_cast<off_t>(offset)));
}
int SystemFtruncate(int fd, long length) {
  return ::ftruncate(fd, static_cast<off_t>(length));
}

constexpr FileSystemCalls kSystemCalls{SystemOpen, SystemPread, SystemPwrite, SystemFtruncate,
                                       ::fsync,    ::close,     ::rename,     ::access};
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

// The temporary file's name: fixed and short, so that a chosen name of up to 255 bytes still saves.
constexpr const char* kTemporaryPrefix = ".kt4cfg-";

FileResult Failure(int error, const std::string& path) {
  return {FileFailureCause(error, path), error, OldContents::kKept};
}

// Writes every byte from offset 0. False with errno set otherwise; `written` tells whether any byte was.
bool WriteAll(int fd, std::string_view bytes, bool* written = nullptr) {
  long offset = 0;
  while (offset < static_cast<long>(bytes.size())) {
    long n = Sys().pwrite(fd, bytes.data() + offset, bytes.size() - static_cast<std::size_t>(offset), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    offset += n;
    if (written != nullptr) {
      *written = true;
    }
  }
  return true;
}

// Reads from offset 0 up to `limit` bytes and one more, so that a longer file shows as one. -1 and errno
// on failure.
int ReadUpTo(int fd, std::size_t limit, std::string* bytes, long (*pread)(int, void*, std::size_t, long)) {
  std::string read(limit + 1, '\0');
  std::size_t total = 0;
  while (total < read.size()) {
    long n = pread(fd, read.data() + total, read.size() - total, static_cast<long>(total));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (n == 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  read.resize(total);
  *bytes = std::move(read);
  return 0;
}

// Writes, flushes and closes the new file `fd`; the cause of the first failure, or kCauseOk.
FileResult FinishNewFile(int fd, std::string_view bytes, const std::string& path) {
  if (!WriteAll(fd, bytes) || Sys().fsync(fd) != 0) {
    int error = errno;
    Sys().close(fd);
    return Failure(error, path);
  }
  if (Sys().close(fd) != 0) {
    return Failure(errno, path);
  }
  return {};
}

// A new file beside `target`, created exclusively; -1 and errno when none can be made.
int CreateBeside(const std::string& target, std::string* created) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) | random();
    std::snprintf(name, sizeof name, "%s%016llx", kTemporaryPrefix, static_cast<unsigned long long>(bits));
    std::string path = Folder(target) + "/" + name;
    int fd = Sys().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *created = path;
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Writes `bytes` over the regular file `target` itself. Its old text is kept in memory first (a file that
// cannot be read, or is too long to keep, is not written over) and goes back in after any failure.
FileResult WriteInPlace(const std::string& target, std::string_view bytes) {
  // Never a FIFO or a device, which would block or swallow the text.
  int fd = Sys().open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return Failure(errno, target);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    Sys().close(fd);
    return {kCauseOther, 0, OldContents::kKept};
  }
  std::string old;
  if (ReadUpTo(fd, kMaxConfigFileBytes, &old, Sys().pread) != 0) {
    int error = errno;
    Sys().close(fd);
    return Failure(error, target);
  }
  if (old.size() > kMaxConfigFileBytes) {
    Sys().close(fd);
    return {kCauseOther, EFBIG, OldContents::kKept};
  }
  // A write refused before its first byte, as a full disk does, has changed nothing to put back.
  bool touched = false;
  bool done = WriteAll(fd, bytes, &touched);
  if (done) {
    done = Sys().ftruncate(fd, static_cast<long>(bytes.size())) == 0;
    touched = touched || done;
  }
  if (done && Sys().fsync(fd) == 0) {
    Sys().close(fd);  // flushed already: nothing is left for the close to report
    return {};
  }
  FileResult result = Failure(errno, target);
  if (touched) {
    bool restored =
        WriteAll(fd, old) && Sys().ftruncate(fd, static_cast<long>(old.size())) == 0 && Sys().fsync(fd) == 0;
    result.old_contents = restored ? OldContents::kRestored : OldContents::kNotRestored;
  }
  Sys().close(fd);
  return result;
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

FileResult ReadConfigFile(const std::string& path, std::string* bytes) {
  // No device's open runs (a serial port's would reset the board behind it), and no FIFO's (which would
  // wait for a writer).
  OpenedForReading opened = OpenForReading(path, ReadableKinds::kRegularOnly);
  if (opened.wrong_kind) {
    return opened.error == EISDIR ? FileResult{kCauseAccessDenied, EISDIR, OldContents::kKept}
                                  : FileResult{kCauseOther, 0, OldContents::kKept};
  }
  if (opened.fd < 0) {
    return Failure(opened.error, path);
  }
  const int fd = opened.fd;
  int error = 0;
  // The limit counts what is read, not what the file system reports: one byte more than allowed is
  // enough to refuse the file.
  std::string read;
  if (ReadUpTo(fd, kMaxConfigFileBytes, &read, SystemPread) != 0) {
    error = errno;
    ::close(fd);
    return Failure(error, path);
  }
  ::close(fd);
  if (read.size() > kMaxConfigFileBytes) {
    return {kCauseOther, EFBIG, OldContents::kKept};
  }
  *bytes = std::move(read);
  return {};
}

FileResult WriteConfigFile(const std::string& path, std::string_view bytes) {
  std::string target;
  if (ResolveLinks(path, &target) != 0) {
    return Failure(errno, path);
  }
  struct stat old {};
  bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing) {
    if (S_ISDIR(old.st_mode)) {
      return {kCauseAccessDenied, EISDIR, OldContents::kKept};
    }
    if (!S_ISREG(old.st_mode)) {
      return {kCauseOther, 0, OldContents::kKept};  // a FIFO or a device is no configuration file
    }
    if (Sys().access(target.c_str(), W_OK) != 0) {
      return Failure(errno, target);  // a read-only file stays as it is
    }
  }

  std::string created;
  int fd = CreateBeside(target, &created);
  if (fd < 0) {
    int error = errno;
    if (!replacing || (error != EACCES && error != EPERM && error != EROFS)) {
      return Failure(error, target);
    }
    return WriteInPlace(target, bytes);
  }

  if (replacing) {
    // The new file takes the old one's place with its permissions (and its owner, where allowed).
    ::fchmod(fd, old.st_mode & 07777);
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither owner nor group are ours to give: the file keeps the writer's, as a new file would.
    }
  }
  FileResult result = FinishNewFile(fd, bytes, created);
  if (result.ok() && Sys().rename(created.c_str(), target.c_str()) != 0) {
    result = Failure(errno, target);
  }
  if (!result.ok()) {
    ::unlink(created.c_str());
    return result;
  }
  // The new name is on disk once the folder is.
  int folder = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace kt4::usb
