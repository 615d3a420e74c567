// The system's backend on Linux: the USB serial ports that libserialport finds, opened as terminals.
#include <libserialport.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/serial/linux_backend.h"

namespace kt4::serial {
namespace {

// Every USB serial port of the system with its ids, product text and device node.
std::vector<AdapterInfo> UsbSerialPorts() {
  std::vector<AdapterInfo> found;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    return found;
  }
  for (sp_port** port = ports; *port != nullptr; ++port) {
    int vendor = 0;
    int product = 0;
    if (sp_get_port_transport(*port) != SP_TRANSPORT_USB ||
        sp_get_port_usb_vid_pid(*port, &vendor, &product) != SP_OK || vendor < 0 || vendor > 0xFFFF ||
        product < 0 || product > 0xFFFF) {
      continue;
    }
    const char* name = sp_get_port_name(*port);                // owned by the port
    const char* description = sp_get_port_usb_product(*port);  // owned by the port; null when none
    if (name == nullptr) {
      continue;
    }
    found.push_back(AdapterInfo{name, description != nullptr ? description : "",
                                static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)});
  }
  sp_free_port_list(ports);
  return found;
}

class LinuxBackend final : public Backend {
 public:
  std::vector<AdapterInfo> ListAdapters() override { return SelectAdapters(UsbSerialPorts()); }

  std::unique_ptr<Port> Open(const std::string& path, int* error) override {
    std::unique_ptr<Port> port = OpenTerminal(path, error);
    if (port == nullptr) {
      // The caller carries the error up to its message; a person at the terminal (kt4ctl's user) also
      // reads the port and the cure here, at once.
      if (std::optional<std::string> note = OpenFailureNote(path, *error)) {
        std::fprintf(stderr, "%s\n", note->c_str());
      }
    }
    return port;
  }

  std::unique_ptr<AdapterMonitor> WatchAdapters() override { return OpenUdevAdapterMonitor(); }
};

}  // namespace

std::vector<AdapterInfo> SelectAdapters(std::vector<AdapterInfo> usb_ports) {
  std::erase_if(usb_ports, [](const AdapterInfo& port) { return port.vendor_id != kAdapterVendorId; });
  std::sort(usb_ports.begin(), usb_ports.end(),
            [](const AdapterInfo& a, const AdapterInfo& b) { return a.path < b.path; });
  return usb_ports;
}

Backend& SystemBackend() {
  static LinuxBackend backend;
  return backend;
}

}  // namespace kt4::serial
