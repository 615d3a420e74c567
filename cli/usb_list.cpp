// kt4ctl usb list: the USB adapters of KT4 converters, as the USB dialog's device list shows them.
#include <algorithm>

#include "cli/common.h"
#include "cli/format.h"
#include "cli/usb_adapters.h"
#include "cli/usb_commands.h"
#include "cli/usb_session.h"
#include "platform/serial/adapter_list.h"
#include "usb/usb_link.h"

namespace kt4::cli {

namespace {

// The device paths of the converters' adapters, one per line, from the system's list alone: the shell's
// completion of --port runs this on every TAB, and opening an adapter would raise its DTR line.
int ListAdapterPaths(std::ostream& out) {
  std::uint32_t count = 0;
  if (FT_CreateDeviceInfoList(&count) != FT_OK) {
    return kExitNoReply;
  }
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
  std::uint32_t listed = count;
  if (count != 0 && FT_GetDeviceInfoList(nodes.data(), &listed) != FT_OK) {
    return kExitNoReply;
  }
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < std::min<std::size_t>(listed, nodes.size()); ++index) {
    std::string path = serial::ListedAdapterPath(static_cast<int>(index));
    // A path that would not survive as one line of the shell's word list is not offered.
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (nodes[index].ID == kUsbAdapterId && !path.empty() && plain) {
      paths.push_back(std::move(path));
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    out << path << '\n';
  }
  return paths.empty() ? kExitNoReply : kExitOk;
}

}  // namespace

int UsbList(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string command = "usb list";
  // --paths is for the shell's completion, not for people: the help does not offer it.
  static const OptionSpec options[] = {kJsonOption, kCsvOption, {"--paths", false}};
  int status = kExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(args, options, kUsbHelp, command, out, err, &status);
  if (!parsed) {
    return status;
  }
  if (parsed->Has("--paths")) {
    if (!parsed->positional().empty() || parsed->Has("--json") || parsed->Has("--csv")) {
      return UsageError(err, command, Tr("--paths takes nothing else"));
    }
    return ListAdapterPaths(out);
  }
  std::optional<OutputFormat> format = OutputFormatOf(*parsed, err, command);
  if (!format) {
    return kExitUsage;
  }
  if (!parsed->positional().empty()) {
    return UsageError(err, command, Tr("unexpected argument ") + parsed->positional()[0]);
  }
  UsbLink listing;
  std::vector<UsbAdapter> adapters = ListAdapters(listing, err);
  RowWriter writer(
      out, *format,
      {{"adapter", TrMark("ADAPTER")}, {"description", TrMark("DESCRIPTION")}, {"com", TrMark("COM")}});
  for (const UsbAdapter& adapter : adapters) {
    const std::string& entry = adapter.entry;
    std::optional<long> number = EntryComNumber(entry);
    std::string description = entry.substr(0, entry.rfind(", COM "));
    writer.Add({Cell::Text(entry), Cell::Text(description), number ? Cell::Number(*number) : Cell::Null()});
  }
  writer.Finish();
  return adapters.empty() ? kExitNoReply : kExitOk;
}

}  // namespace kt4::cli
