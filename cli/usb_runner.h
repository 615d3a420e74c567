// The runner of the USB commands: a logged-in link to each adapter the command line names, the command's
// body on it, and the logout and close afterwards, whatever happened, also after a stop by a signal (the
// exit status is then 128 + its number). One adapter: on the calling thread, the body printing its own
// output. Several (--all, or --port more than once): one worker thread and one link per adapter, all at
// once, then one row per adapter.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/format.h"
#include "cli/usb_session.h"
#include "usb/usb_link.h"

namespace kt4::cli {

// Where a command on one logged-in link puts what it found. With one adapter: its own output on `out`
// and its messages on `err`, as they come. With several: its values into `cells` (the adapter's row) and
// its messages into the adapter's own buffer, which the main thread prints when every worker is done.
struct Report {
  std::ostream& out;
  std::ostream& err;
  bool row = false;
  std::vector<Cell> cells;
  bool verbose = false;  // --verbose: the console's traffic on `err`
  std::string port;      // the adapter's device path, as listed
};

// A command's work on one logged-in link; gives the adapter's exit status. It runs on several threads at
// once when the command works several adapters: it must only read what it shares.
using UsbBody = std::function<int(UsbLink& link, Report& report)>;

// Runs `body` on each adapter the command line names. Several adapters give one row each, with the
// columns ADAPTER, STATUS, RESULT and `value_columns` (filled from the body's cells), and the exit status
// is the worst (highest) of the adapters'. With `rows_for_one`, --json and --csv give the row for one
// adapter too (set and load print a sentence otherwise).
int WithConnections(const UsbInvocation& invocation, std::ostream& out, std::ostream& err,
                    const std::string& command, const std::vector<Column>& value_columns, const UsbBody& body,
                    bool rows_for_one = false);

}  // namespace kt4::cli
