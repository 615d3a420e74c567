// The system's adapter monitor on libudev.
#include <libudev.h>

#include "platform/serial/adapter_monitor.h"

namespace kt4::serial {
namespace {

class UdevAdapterMonitor final : public AdapterMonitor {
 public:
  UdevAdapterMonitor(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor) {}
  ~UdevAdapterMonitor() override {
    udev_monitor_unref(monitor_);
    udev_unref(context_);
  }
  UdevAdapterMonitor(const UdevAdapterMonitor&) = delete;
  UdevAdapterMonitor& operator=(const UdevAdapterMonitor&) = delete;

  int Descriptor() const override { return udev_monitor_get_fd(monitor_); }

  bool TakeEvents() override {
    // The monitor's socket does not block: receiving ends when nothing waits.
    bool any = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
      any = true;
      udev_device_unref(device);
    }
    return any;
  }

 private:
  udev* context_;
  udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<AdapterMonitor> OpenUdevAdapterMonitor() {
  udev* context = udev_new();
  if (context == nullptr) {
    return nullptr;
  }
  // "udev", not "kernel": the event comes once udev has made the device node and applied the project's
  // rule (permissions), so the rebuilt list names a port that can be opened.
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
    if (monitor != nullptr) {
      udev_monitor_unref(monitor);
    }
    udev_unref(context);
    return nullptr;
  }
  return std::make_unique<UdevAdapterMonitor>(context, monitor);
}

}  // namespace kt4::serial
