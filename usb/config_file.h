// Reading and writing the configuration file on disk, with the failure causes that the dialog shows.
//
// A save never destroys the file it replaces: the text goes to a new file in the same folder, which is
// flushed to disk and then takes the old one's place, with the old one's permissions; a symbolic link is
// written through to the file it names. Where no new file can be made in the folder but the file itself is
// writable, the file is written in place. A failure leaves the old file as it was and no new file behind.
// A load reads at most kMaxConfigFileBytes and refuses anything that is not a regular file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kt4::usb {

// A file saved by the program is at most about 150 bytes; anything this long is not one.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// Failure causes, as the failure message numbers them.
enum FileCause : int {
  kCauseOk = 0,
  kCauseOther = 1,
  kCauseNotFound = 2,
  kCauseBadPath = 3,  // a missing folder on the way, not a folder, a name too long, a loop of links
  kCauseTooManyOpen = 4,
  kCauseAccessDenied = 5,  // also a read-only file system, or a folder given as the file
  kCauseIoError = 10,
  kCauseDiskFull = 13,  // also a quota or a file too large
};

// The cause for the system's error number `error` met on `path` (ENOENT counts as a bad path when the
// folder on the way is missing, as no such file otherwise).
int FileFailureCause(int error, const std::string& path);
// The failure message: "Nie udało się otworzyć pliku", ": " and the cause.
std::string FileFailureMessage(int cause);

// Reads the whole file into `bytes`. kCauseOk, or the cause (kCauseOther for a file over the limit or a
// file that is not a regular one); `bytes` is only changed on success.
int ReadConfigFile(const std::string& path, std::string* bytes);
// Replaces the file's contents with `bytes` as described above. kCauseOk or the cause.
int WriteConfigFile(const std::string& path, std::string_view bytes);

// The system calls of the writer, replaceable by tests (a full disk or a read-only file cannot be had on
// every test machine, and tests may run as root). Each follows its POSIX namesake: -1 and errno on failure.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  long (*write)(int fd, const void* bytes, std::size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*access)(const char* path, int mode);
};
// nullptr restores the system's own.
void SetFileSystemCallsForTests(const FileSystemCalls* calls);

}  // namespace kt4::usb
