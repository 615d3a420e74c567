// The console exchanges of the configuration read and write and of the information queries, without a
// window: the USB dialog and the command-line tool run the same exchanges and show the results each in
// its own way.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/d2xx.h"
#include "usb/config.h"
#include "usb/usb_link.h"

namespace kt4::usb {

// The read's pause after the network step and after the Ethernet step, taken only when the step's reply
// did not end at the console's prompt (a console that shows its prompt is ready for the next command).
inline constexpr std::chrono::milliseconds kReadStepPause{1000};

// One step of the configuration read on the open link. Does nothing (false) when the link's nLinkError is
// already set, or when a stop was asked for (UsbStopRequested; nLinkError then stays as it is). Otherwise
// empties the adapter's receive queue, writes the command and a line feed one byte per write and reads the
// reply until the prompt; a failed write or read, or a reply of no bytes at all (a silent converter), sets
// nLinkError to 1 and gives false. On success *reply is the reply text (the command's full name, then the
// bytes delivered).
bool UsbReadConfigStep(UsbLink& link, const ReadCommand& command, std::string* reply);

// What a configuration read found. A value is there only when its step brought a reply that names it in
// a form the lists know; the address texts are there whenever the network step brought a reply (empty
// when the reply lacks the keyword, as the dialog then empties the field).
struct ConfigRead {
  bool network_read = false;
  std::string ip, submask, gateway;  // UTF-8
  std::optional<int> dhcp, ethernet_speed, profile;
  bool profile_read = false;  // the dialog then says "Pobrano konfigurację"
  bool stopped = false;       // a stop request ended it early (only the command-line tool asks for one)
};

// The whole read on the open link: an nLinkError of 2 left by an earlier write is cleared first, then
// the network, Ethernet and profile steps, with kReadStepPause after each of the first two when its reply
// did not end at the prompt. A failed step leaves nLinkError at 1 and the later steps send nothing (and
// wait for nothing). A stop request ends it before the next step, without the pauses.
ConfigRead UsbReadConfiguration(UsbLink& link);
// Its three steps, each doing nothing when nLinkError is set.
void ReadNetworkSettings(UsbLink& link, ConfigRead& read);
void ReadEthernetSpeed(UsbLink& link, ConfigRead& read);
void ReadSerialProfile(UsbLink& link, ConfigRead& read);

// What a write did to each setting, so that a failure can say exactly what reached the converter.
enum class SettingOutcome {
  kNotPart,      // not part of this write (the addresses while DHCP is "On")
  kWritten,      // the converter accepted every line of it
  kRefused,      // the converter answered a line of it with an error
  kUnconfirmed,  // the link failed while a line of it was written or answered: it may or may not hold it
  kNotSent,      // nothing of it was sent
};
struct WriteResult {
  std::array<SettingOutcome, 6> settings{};  // by Setting (kSettings' order)
  bool stopped = false;                      // a stop request ended it between two settings

  SettingOutcome Of(Setting setting) const { return settings[static_cast<std::size_t>(setting)]; }
  // Every setting of the write was accepted.
  bool Complete() const;
  // Some setting was accepted: the converter holds part of the configuration until it restarts.
  bool AnyWritten() const;
};

// The "set" lines of a write, on the open link, through UsbSendCommand: each line in turn, every line but
// the first address line skipped once nLinkError is set. An nLinkError of 2 left by an earlier write is
// cleared first. Afterwards nLinkError is the result of the last line sent. A stop request is honoured
// between two settings (never between the two lines of DHCP): the later settings are not sent.
WriteResult UsbWriteConfig(UsbLink& link, UsbLinkView& view, const ConfigSelection& selection);

// ---------------------------------------------------------------------------------------------------------
// Information queries

struct InfoQuery {
  int button_id;  // the information dialog's button
  const char* command;
  // Between the write and the read: part of the read's deadline, which the prompt can end earlier.
  std::chrono::milliseconds pause;
};
inline constexpr std::array<InfoQuery, 5> kInfoQueries = {
    InfoQuery{1043, "display device", std::chrono::milliseconds(0)},
    InfoQuery{1070, "show ethernet", std::chrono::milliseconds(0)},
    InfoQuery{1071, "show network", std::chrono::milliseconds(1200)},
    InfoQuery{1072, "display uptime", std::chrono::milliseconds(0)},
    InfoQuery{1075, "show permissions", std::chrono::milliseconds(1200)},
};
// The bytes a query's read asks for.
inline constexpr std::uint32_t kInfoRxSize = 2000;

// The state an information query works with: a handle of its own (not owned) and a buffer of its own.
struct InfoLink {
  FT_HANDLE handle = 0;
  FT_STATUS status = FT_OK;
  std::uint32_t tx_count = 0;
  std::uint32_t rx_count = 0;
  char rx_buffer[kInfoRxSize] = {};
};

// One query: empties the receive queue, writes the command and a line feed one byte per write, and reads
// until the prompt, at most the query's pause plus the read timeout. False when a write or the read failed
// or the reply holds "Error" (also inside a longer word); otherwise true with the reply's lines, as
// SplitInfoReply cuts them, in *lines. Only the bytes the read delivered are searched and listed.
bool UsbRunInfoQuery(InfoLink& link, const InfoQuery& query, std::vector<std::string>* lines);

}  // namespace kt4::usb
