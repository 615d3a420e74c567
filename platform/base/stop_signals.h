// The signals that ask a command-line program to stop (SIGINT from Ctrl+C, SIGTERM, SIGHUP when the
// terminal goes away), caught for a scope, so that a command can finish what it has (print what it
// heard, finish the console line under way and log the console out) instead of dying with nothing said.
// KT4Config catches them too, and closes its windows as their close boxes would (ui::EndRunsOnStopSignal),
// so that a connected USB dialog logs its console out before the program ends.
#pragma once

namespace kt4 {

// While it lives, SIGINT, SIGTERM and SIGHUP only note the first of them that arrives; the command's
// loop looks at Received() and ends itself, and the command exits with ExitStatus(). The dispositions in
// force before (normally the defaults) are put back when it goes, so a signal after the scope acts as
// it would have without it.
//
// The note is process-wide, because a signal handler can reach nothing else: one scope at a time, made
// and ended on the main thread. Any thread may read it.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received since the scope began; 0 while none has come (and outside a scope).
  static int Received();

  // 128 + `signal`, as a shell reports a command that a signal ended: 130 for SIGINT, 143 for SIGTERM,
  // 129 for SIGHUP.
  static int ExitStatus(int signal);
  // "SIGINT", "SIGTERM" or "SIGHUP"; "another signal" for any other.
  static const char* Name(int signal);
};

}  // namespace kt4
