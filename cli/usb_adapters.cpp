/*
 * Turns a survey of the plugged-in converters into a sorted list and narrows that list to the
 * adapters one command will work. ListAdapters comes first; its result goes to ChooseAdapters,
 * which resolves each requested port through ChooseAdapter. Choosing opens nothing: it compares
 * entries, resolved paths and COM numbers. Failures are written to the error stream as they are
 * found, and the choosing functions also set the exit status, so a caller only has to pass it on.
 */
#include "cli/usb_adapters.h"

#include <algorithm>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/kt4ctl.h"
#include "cli/usb_messages.h"
#include "platform/base/messages.h"
#include "platform/serial/adapter_list.h"
#include "res/resource.h"

namespace kt4::cli {

namespace {

// The adapter for --port, or the only one. Sets *status on failure (message on `err`). A port that is no
// adapter's entry and holds a slash is a device path, compared as the file it resolves to: never an
// adapter that merely shares its trailing number.
std::optional<UsbAdapter> ChooseAdapter(const std::vector<UsbAdapter>& adapters,
                                        const std::optional<std::string>& port, std::ostream& err,
                                        const std::string& command, int* status) {
  auto list = [&] {
    std::string text;
    for (const UsbAdapter& adapter : adapters) {
      text += "\n  " + Printable(adapter.entry) + " (" + Printable(adapter.path) + ")";
    }
    return text;
  };
  // Expects a list that is not empty: WithConnections returns before choosing when ListAdapters
  // gave none.
  if (!port) {
    if (adapters.size() == 1) {
      return adapters[0];
    }
    *status =
        UsageError(err, command, Tr("several adapters are plugged in; choose one with --port:") + list());
    return std::nullopt;
  }
  // Matches are collected rather than returned at the first hit, so that two adapters with the
  // same entry count as ambiguous instead of one being picked silently.
  std::vector<UsbAdapter> matching;
  for (const UsbAdapter& adapter : adapters) {
    if (adapter.entry == *port) {
      matching.push_back(adapter);
    }
  }
  // An exact entry match rules out both fallbacks: this condition fails, and the number branch
  // tests matching.empty() again.
  if (matching.empty() && port->find('/') != std::string::npos) {
    const std::string wanted = serial::ResolvedPath(*port);
    for (const UsbAdapter& adapter : adapters) {
      if (serial::ResolvedPath(adapter.path) == wanted) {
        matching.push_back(adapter);
      }
    }
  } else if (std::optional<long> number = ParseInteger(*port, 0, 0x7fffffff); matching.empty() && number) {
    // A COM number alone: the adapters whose entries end in it.
    for (const UsbAdapter& adapter : adapters) {
      // Whole numbers are compared, so "3" finds "KT4 USB, COM 3" but not "KT4 USB, COM 13". An
      // entry without a number gives nullopt, which never equals the value held here.
      if (EntryComNumber(adapter.entry) == number) {
        matching.push_back(adapter);
      }
    }
  }
  if (matching.size() == 1) {
    return matching[0];
  }
  if (matching.empty()) {
    err << TrFill("kt4ctl: no KT4 adapter at %s (kt4ctl usb list shows them)\n", {Printable(*port)});
    *status = kExitNoReply;
    return std::nullopt;
  }
  *status =
      UsageError(err, command, TrFill("several adapters match %s; give its device path:", {*port}) + list());
  return std::nullopt;
}

}  // namespace

std::optional<long> EntryComNumber(const std::string& entry) {
  // The last occurrence counts, so a description that itself contains this text does not hide the
  // number.
  std::size_t at = entry.rfind(", COM ");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  // Skips the six characters of ", COM ": in "KT4 USB, COM 3" it is found at 7, and the number
  // starts at 13.
  return ParseInteger(std::string_view(entry).substr(at + 6), -1, 0x7fffffff);
}

std::vector<UsbAdapter> ListAdapters(UsbLink& listing, std::ostream& err) {
  listing.nLinkError = 0;
  UsbAdapterSurvey survey = UsbSurveyAdapters(listing);
  listing.ftStatus = survey.last_status;
  for (const std::string& path : survey.unopenable) {
    err << TrFill("kt4ctl: the adapter %s cannot be opened (busy, gone or not permitted); it is left out\n",
                  {Printable(path)});
  }
  if (!survey.listed) {
    Say(err, Text(res::IDS_CONNECTION_ERROR));
    return {};
  }
  // Only when nothing was found at all; adapters that could not be opened have been named above.
  if (survey.usable.empty() && survey.unopenable.empty()) {
    err << "kt4ctl: "
        << TrFill("%s (is the converter plugged in? The udev rule 60-kt4config.rules makes its port usable)",
                  {Text(res::IDS_NO_DEVICES)})
        << '\n';
  }
  // Entries sort as text, so "KT4 USB, COM 10" comes before "KT4 USB, COM 2".
  std::sort(survey.usable.begin(), survey.usable.end(),
            [](const UsbAdapter& a, const UsbAdapter& b) { return a.entry < b.entry; });
  return survey.usable;
}

std::optional<std::vector<UsbAdapter>> ChooseAdapters(const std::vector<UsbAdapter>& adapters,
                                                      const Connection& connection, std::ostream& err,
                                                      const std::string& command, int* status) {
  if (connection.all) {
    return adapters;
  }
  if (connection.ports.size() <= 1) {
    // Left empty without --port, which makes ChooseAdapter take the only adapter.
    std::optional<std::string> port;
    if (!connection.ports.empty()) {
      port = connection.ports[0];
    }
    std::optional<UsbAdapter> chosen = ChooseAdapter(adapters, port, err, command, status);
    if (!chosen) {
      return std::nullopt;
    }
    return std::vector<UsbAdapter>{*chosen};
  }
  std::vector<UsbAdapter> chosen;
  // The result keeps the order of the --port options, and the first port that fails ends the
  // choice, so no partial selection is returned.
  for (const std::string& port : connection.ports) {
    std::optional<UsbAdapter> adapter = ChooseAdapter(adapters, port, err, command, status);
    if (!adapter) {
      return std::nullopt;
    }
    // One port cannot be opened twice: the second link would fail and look like a dead converter.
    if (std::any_of(chosen.begin(), chosen.end(),
                    [&](const UsbAdapter& a) { return a.path == adapter->path; })) {
      *status =
          UsageError(err, command, TrFill("--port names the adapter %s twice", {Printable(adapter->path)}));
      return std::nullopt;
    }
    // The check above compares adapter paths, not the --port texts, so a COM number and a device
    // path that name one adapter are caught too.
    chosen.push_back(*adapter);
  }
  return chosen;
}

}  // namespace kt4::cli
