#include "cli/usb_runner.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/kt4ctl.h"
#include "cli/usb_adapters.h"
#include "platform/base/messages.h"
#include "platform/base/stop_signals.h"

namespace kt4::cli {

namespace {

// The word in an adapter's row for its exit status.
std::string ResultWord(int status) {
  switch (status) {
    case kExitOk:
      return "ok";
    case kExitRefused:
      return "refused";
    case kExitNoReply:
      return "failed";
    case kExitUsage:
      return "not sent";
    default:
      return status > 128 ? "stopped" : "failed";
  }
}

void WipePassword(std::string& password) {
  std::fill(password.begin(), password.end(), '\0');
  password.clear();
}

// The logged-in links to the adapters, listed once before any is opened: the library's list of adapters
// is one for the whole process, and the links open by their place in it.
struct Sessions {
  const Connection& connection;
  std::string& password;  // wiped as soon as every link has logged in
  const UsbLink& listing;
  const std::vector<UsbAdapter>& chosen;
};

// One adapter, on this thread: the body prints its own output.
int RunOnOne(const Sessions& sessions, std::ostream& out, std::ostream& err, const std::string& command,
             const UsbBody& body) {
  const Connection& connection = sessions.connection;
  UsbLink link;
  Report report{out, err, false, {}, connection.verbose, sessions.chosen.front().path};
  int status =
      ConnectLink(link, err, connection, sessions.password, sessions.chosen.front(), sessions.listing);
  WipePassword(sessions.password);
  const bool logged_in = status == kExitOk;
  if (logged_in && !UsbStopRequested()) {
    status = body(link, report);
  }
  const LinkEnd end = Finish(link, err, connection.verbose, logged_in);
  if (const int signal_number = StopSignals::Received(); signal_number != 0) {
    err << "kt4ctl " << command << ": " << StoppedText(signal_number, end) << '\n';
    status = StopSignals::ExitStatus(signal_number);
  }
  return status;
}

// Several adapters at once: a worker thread and a link each, then one row per adapter.
int RunOnEach(const Sessions& sessions, const UsbInvocation& invocation, std::ostream& out, std::ostream& err,
              const std::string& command, const std::vector<Column>& value_columns, const UsbBody& body) {
  const Connection& connection = sessions.connection;
  struct AdapterWork {
    UsbAdapter adapter;
    UsbLink link;
    std::ostringstream out;  // what the body would print for one adapter: the row replaces it
    std::ostringstream err;
    int status = kExitOk;
    bool stopped = false;  // a stop signal had come before the adapter's work was done
    LinkEnd end = LinkEnd::kNotLoggedIn;
    std::vector<Cell> cells;
  };
  std::vector<std::unique_ptr<AdapterWork>> works;
  for (const UsbAdapter& adapter : sessions.chosen) {
    works.push_back(std::make_unique<AdapterWork>());
    works.back()->adapter = adapter;
  }
  auto run = [&](AdapterWork& work) {
    Report report{work.out, work.err, true, {}, connection.verbose, work.adapter.path};
    work.status =
        ConnectLink(work.link, work.err, connection, sessions.password, work.adapter, sessions.listing);
    const bool logged_in = work.status == kExitOk;
    if (logged_in && !UsbStopRequested()) {
      work.status = body(work.link, report);
    }
    work.stopped = UsbStopRequested();
    work.end = Finish(work.link, work.err, connection.verbose, logged_in);
    work.cells = std::move(report.cells);
  };
  std::vector<std::thread> threads;
  for (const auto& work : works) {
    try {
      threads.emplace_back(run, std::ref(*work));
    } catch (const std::system_error&) {
      run(*work);  // no thread to be had: this adapter's turn comes on this one
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  WipePassword(sessions.password);

  std::vector<Column> columns = {
      {"adapter", TrMark("ADAPTER")}, {"status", TrMark("STATUS")}, {"result", TrMark("RESULT")}};
  columns.insert(columns.end(), value_columns.begin(), value_columns.end());
  RowWriter writer(out, invocation.format, columns);
  const int signal_number = StopSignals::Received();
  // A signal stops the command as a whole; an adapter that was done before it came keeps its result.
  int worst = signal_number != 0 ? StopSignals::ExitStatus(signal_number) : kExitOk;
  for (const auto& work : works) {
    if (work->stopped) {
      work->err << "kt4ctl " << command << ": " << StoppedText(signal_number, work->end) << '\n';
      work->status = StopSignals::ExitStatus(signal_number);
    }
    std::istringstream messages(work->err.str());
    for (std::string line; std::getline(messages, line);) {
      err << Printable(work->adapter.path) << ": " << line << '\n';
    }
    std::vector<Cell> row = {Cell::Text(work->adapter.path), Cell::Number(work->status),
                             Cell::Text(ResultWord(work->status))};
    work->cells.resize(value_columns.size());
    row.insert(row.end(), work->cells.begin(), work->cells.end());
    writer.Add(std::move(row));
    worst = std::max(worst, work->status);
  }
  writer.Finish();
  return worst;
}

}  // namespace

int WithConnections(const UsbInvocation& invocation, std::ostream& out, std::ostream& err,
                    const std::string& command, const std::vector<Column>& value_columns, const UsbBody& body,
                    bool rows_for_one) {
  // SIGINT, SIGTERM and SIGHUP stop the exchanges at their next line boundary: the line being written is
  // finished, no further setting is written, the console is logged out and the port closed, and the
  // command says what was written.
  StopSignals stop;
  const Connection& connection = invocation.connection;
  std::string password;
  if (int status = ReadConsolePassword(connection, err, command, &password); status != kExitOk) {
    return status;
  }
  // The adapters are listed once, here, before any worker opens one: the library's list of adapters is
  // one for the whole process, and the workers open by their place in it.
  UsbLink listing;
  const std::vector<UsbAdapter> adapters = ListAdapters(listing, err);
  int status = kExitOk;
  std::optional<std::vector<UsbAdapter>> chosen;
  if (adapters.empty()) {
    status = kExitNoReply;
  } else {
    chosen = ChooseAdapters(adapters, connection, err, command, &status);
  }
  if (!chosen) {
    WipePassword(password);
    return status;
  }
  const Sessions sessions{connection, password, listing, *chosen};
  const bool rows = connection.Several() || (rows_for_one && invocation.format != OutputFormat::kTable);
  return rows ? RunOnEach(sessions, invocation, out, err, command, value_columns, body)
              : RunOnOne(sessions, out, err, command, body);
}

}  // namespace kt4::cli
