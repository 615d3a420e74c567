// Reading and writing the configuration file on disk. A failure is a value (the cause the window's
// message numbers, the system's error, what became of a file written over): the dialog and kt4ctl turn it
// into their own words.
//
// A save never destroys the file it replaces: the text goes to a new file in the same folder, which is
// flushed to disk and then takes the old one's place, with the old one's permissions; a symbolic link is
// written through to the file it names. Where no new file can be made in the folder but the file itself is
// writable, the file is written in place: its old text is read first, and put back should the write, the
// cut to the new length or the flush fail. A failure leaves no new file behind.
// A load never opens anything but a regular file (opening a serial port resets many boards), and reads at
// most kMaxConfigFileBytes.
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

// What became of the earlier contents of the file that a failed save was to replace.
enum class OldContents {
  kKept,         // never written over: the failure came first, or the text was going to a new file
  kRestored,     // written over in place, and put back whole after the failure
  kNotRestored,  // written over in place, and putting them back failed too
};

// The end of a save or a load.
struct FileResult {
  int cause = kCauseOk;  // kCauseOk, or the cause of the failure message
  // The system's error number behind the failure. For the program's own refusals: EISDIR for a folder,
  // EFBIG for a file over kMaxConfigFileBytes, 0 for a FIFO, device or socket (no regular file).
  int error = 0;
  OldContents old_contents = OldContents::kKept;  // a save's only

  bool ok() const { return cause == kCauseOk; }
};

// The cause for the system's error number `error` met on `path` (ENOENT counts as a bad path when the
// folder on the way is missing, as no such file otherwise).
int FileFailureCause(int error, const std::string& path);

// Reads the whole file into `bytes`; `bytes` is only changed on success. A file over the limit and a path
// that is no regular file are kCauseOther, a folder kCauseAccessDenied.
FileResult ReadConfigFile(const std::string& path, std::string* bytes);
// Replaces the file's contents with `bytes` as described above.
FileResult WriteConfigFile(const std::string& path, std::string_view bytes);

// The system calls of the writer, replaceable by tests (a full disk or a read-only file cannot be had on
// every test machine, and tests may run as root). Each follows its POSIX namesake: -1 and errno on failure.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  long (*pread)(int fd, void* bytes, std::size_t count, long offset);
  long (*pwrite)(int fd, const void* bytes, std::size_t count, long offset);
  int (*ftruncate)(int fd, long length);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*access)(const char* path, int mode);
};
// nullptr restores the system's own.
void SetFileSystemCallsForTests(const FileSystemCalls* calls);

}  // namespace kt4::usb
