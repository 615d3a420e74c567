/*
 * Makes a write past the file-size limit fail instead of killing.
 */
#include "platform/base/process.h"

#include <csignal>

namespace kt4 {

void IgnoreFileSizeSignal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kt4
