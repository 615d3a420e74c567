// Opening a file that a person named, for reading, without ever running a device's open: opening a
// serial port raises its DTR and RTS lines, which resets many boards, and a tape or a terminal may do
// worse. The path is first opened as a bare path (O_PATH runs no driver), its kind checked on that very
// descriptor, and only a kind the caller accepts is then opened for reading through it, so nothing can be
// swapped in between.
#pragma once

#include <string>

namespace kt4 {

// The kinds of file a caller accepts besides a regular file.
enum class ReadableKinds {
  kRegularOnly,    // a configuration file: a FIFO would wait for a writer that never comes
  kRegularOrPipe,  // a password or a list may come through a pipe: `--password-file <(pass kt4)`
};

struct OpenedForReading {
  int fd = -1;  // open for reading (close-on-exec, no controlling terminal, non-blocking for a FIFO's
                // open only), or -1
  // Why not: the system's error number for a failed open or stat; EISDIR for a folder; 0 with
  // wrong_kind for any other kind the caller does not accept (a device, a socket, a FIFO when only
  // regular files are).
  int error = 0;
  bool wrong_kind = false;
  bool regular = false;  // the file opened is a regular one
};

// Opens `path` as described above. The caller closes the descriptor.
OpenedForReading OpenForReading(const std::string& path, ReadableKinds kinds);

}  // namespace kt4
