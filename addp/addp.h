// The ADDP discovery client: finds converters on the local network and sends them the configuration
// and reboot requests of Digi's Advanced Device Discovery Protocol (UDP multicast 224.0.5.128:2362).
//
// Plain functions on an opaque context. Every function first checks that its context is live (made by
// AddpInit and not yet freed); null, freed and foreign handles are refused without being dereferenced.
// Results are 0 for success and -1 for failure unless a function says otherwise. Each context keeps the
// result of its last search or request (AddpGetLastError, AddpGetLastErrorText).
//
// Threads: every function is meant for one thread (the user interface thread). A search runs on a worker
// thread of its own, which only queues records and posts the notification message to a window.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/base/window_registry.h"

// The protocol magic of this program: the bytes "DIGI".
inline constexpr std::uint32_t kAddpMagic = 0x44494749;

// Presence bits of AddpDevice::fields.
inline constexpr std::uint32_t kAddpFieldMac = 0x0001;
inline constexpr std::uint32_t kAddpFieldIp = 0x0002;
inline constexpr std::uint32_t kAddpFieldNetmask = 0x0004;
inline constexpr std::uint32_t kAddpFieldGateway = 0x0008;
inline constexpr std::uint32_t kAddpFieldDns = 0x0010;
inline constexpr std::uint32_t kAddpFieldDhcp = 0x0020;
inline constexpr std::uint32_t kAddpFieldRealportPort = 0x0040;
inline constexpr std::uint32_t kAddpFieldNetworkName = 0x0080;
inline constexpr std::uint32_t kAddpFieldDomain = 0x0100;
inline constexpr std::uint32_t kAddpFieldHwType = 0x0200;
inline constexpr std::uint32_t kAddpFieldHwRevision = 0x0400;
inline constexpr std::uint32_t kAddpFieldFirmware = 0x0800;
inline constexpr std::uint32_t kAddpFieldDeviceName = 0x1000;
inline constexpr std::uint32_t kAddpFieldPortCount = 0x2000;
inline constexpr std::uint32_t kAddpFieldConfigError = 0x4000;
inline constexpr std::uint32_t kAddpFieldExtended = 0x8000;

// Presence bits of AddpDevice::ext_fields.
inline constexpr std::uint32_t kAddpExtE0 = 0x01;
inline constexpr std::uint32_t kAddpExtE1 = 0x02;
inline constexpr std::uint32_t kAddpExtE3 = 0x04;
inline constexpr std::uint32_t kAddpExtE4 = 0x08;
inline constexpr std::uint32_t kAddpExtE5 = 0x10;
inline constexpr std::uint32_t kAddpExtE6 = 0x20;

// One converter as a discovery reply describes it. A plain value: it owns nothing and is copied whole.
// Addresses are IPv4 in network byte order (first octet in the first byte); a field whose presence bit
// is clear holds zero or an empty text. Texts are zero-terminated.
struct AddpDevice {
  std::uint32_t size;           // sizeof(AddpDevice)
  std::uint32_t local_address;  // the local interface whose socket received the reply
  std::uint32_t magic;
  std::uint32_t fields;  // kAddpField* bits
  std::uint8_t mac[6];
  std::uint32_t ip;
  std::uint32_t netmask;
  std::uint32_t gateway;
  std::uint32_t dns;
  std::uint8_t dhcp;            // 1 = on
  std::uint16_t realport_port;  // host byte order
  char network_name[256];
  char domain[256];
  std::uint8_t hw_type;
  std::uint8_t hw_revision;
  char firmware[256];
  char device_name[256];  // the model, reported or completed from the product table
  std::uint8_t port_count;
  std::uint16_t config_error;
  std::uint32_t ext_fields;  // kAddpExt* bits
  struct {
    std::uint8_t count;
    std::uint8_t bytes[32];
  } ext_e0;
  std::uint16_t ext_e1;
  std::uint16_t ext_e3;
  std::uint16_t ext_e4;
  struct {
    std::uint8_t count;
    std::uint8_t bytes[13];
  } ext_e5;
  std::uint16_t ext_e6;
};
static_assert(std::is_trivially_copyable_v<AddpDevice> && std::is_standard_layout_v<AddpDevice>);

struct AddpContext;

// A new context for the protocol magic, or null when the magic is 0 or anything cannot be created.
AddpContext* AddpInit(std::uint32_t magic);
// Stops a running search (as AddpStopSearch), frees waiting records and the context. Ignores a handle
// that is not live.
void AddpFree(AddpContext* context);

// The number of the last result; -1 for a handle that is not live.
int AddpGetLastError(AddpContext* context);
// Copies at most size - 1 bytes of the last result's text and a terminating zero into `buffer`. 0, or -1
// for a handle that is not live, a null buffer or a size of 0 or below (then nothing is written).
int AddpGetLastErrorText(AddpContext* context, char* buffer, int size);

// Starts a search on a worker thread, on the local addresses as they are now (taken on the calling
// thread). Whenever a pass of the worker brought datagrams while records wait, it posts `message` to
// `window` with wparam 0 and lparam `param` (dropped if the window is gone). 0 when the worker was
// started; -1 for a handle that is not live, a window that does not exist, message 0, a search already
// started and not stopped, or a thread that cannot be created.
int AddpStartSearch(AddpContext* context, kt4::WindowHandle window, kt4::MessageId message,
                    std::intptr_t param);
// The number of records waiting; -1 for a handle that is not live. At most 65 536 records wait: further
// replies are dropped until some are taken, so that a flooding peer cannot exhaust the memory.
int AddpGetDeviceCount(AddpContext* context);
// Moves up to `max_count` waiting records, oldest first, into `devices`. The number moved (0 when none
// waits); -1 for a handle that is not live, a null array or a maximum of 0 or below.
int AddpGetDevices(AddpContext* context, AddpDevice* devices, int max_count);
// Ends the running search and waits for its worker. Waiting records stay until taken, or until the next
// AddpStartSearch or AddpFree discards them. Does nothing for a handle that is not live or when no search
// was started.
void AddpStopSearch(AddpContext* context);

// The requests below address one converter by its 6-byte MAC (ff:ff:ff:ff:ff:ff is refused) and block
// the calling thread: up to 7.5 s for the reply, and as long again first when the computer has several
// IPv4 addresses (a query then finds the interface that reaches the converter). Null pointers and a
// password longer than 255 bytes give -1 and leave the last result unchanged; otherwise the last result
// is first set to 0, "Operation Successful".

// Asks the converter for a fresh record. 0 and `device` filled, or -1 (no reply; `device` untouched).
int AddpQueryDevice(AddpContext* context, const std::uint8_t* mac, AddpDevice* device);
// What a reboot or configuration request gives for a reply that was cut short before its result field:
// it proves nothing, so it is no success (beyond the result flag's 0..255).
inline constexpr int kAddpReplyCutShort = 256;

// Restarts the converter. The reply's result flag (0 = done, 0..255), and the last result holds the
// converter's error code and message; kAddpReplyCutShort for a reply without its result flag; -1 when no
// reply came (the last result stays "Operation Successful").
int AddpReboot(AddpContext* context, const std::uint8_t* mac, const char* password);
// Gives the converter a static address, subnet mask and gateway (network byte order). Result as AddpReboot.
int AddpSetNetwork(AddpContext* context, const std::uint8_t* mac, std::uint32_t ip, std::uint32_t netmask,
                   std::uint32_t gateway, const char* password);
// Sets the converter's DHCP flag (1 = obtain the address by DHCP). Result as AddpReboot.
int AddpSetDhcp(AddpContext* context, const std::uint8_t* mac, std::uint8_t dhcp, const char* password);

// "00:40:9d:0a:0b:0c": lower-case, first byte first.
std::string AddpFormatMac(const std::uint8_t mac[6]);
// "192.168.1.10" for the bytes C0 A8 01 0A in memory order.
std::string AddpFormatIpv4(std::uint32_t network_order);
