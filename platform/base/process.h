// Process-wide settings that each program makes first thing in its main(), before any thread starts. A
// signal's disposition belongs to the whole process, so the programs set it and no library does.
#pragma once

namespace kt4 {

// Ignores SIGXFSZ, so that a write past the file-size limit (ulimit -f) fails with EFBIG, which the
// writer reports (a save of the configuration file, say), instead of ending the process halfway through
// the write. KT4Config and kt4ctl call it first thing.
void IgnoreFileSizeSignal();

}  // namespace kt4
