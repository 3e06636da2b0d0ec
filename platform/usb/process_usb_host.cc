#include "platform/usb/process_usb_host.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/debug_output.h"
#include "platform/no_destructor.h"
#include "platform/usb/libusb_host.h"

namespace platform::usb {
namespace {

struct ProcessHost {
  std::mutex mutex;
  std::shared_ptr<DeviceManager> manager;
};

ProcessHost& Holder() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<ProcessHost> holder;
  return *holder;
}

std::shared_ptr<UsbHost> HostFromSetting() {
  const char* value = std::getenv(kUsbHostSetting);
  return UsbHostForSetting(value != nullptr ? value : "");
}

}  // namespace

std::shared_ptr<UsbHost> UsbHostForSetting(std::string_view value) {
  if (value == "simulated") return std::make_shared<SimulatedBus>();
  if (!value.empty() && value != "libusb") {
    const std::string choice(value);
    DebugPrintf("", "%s=%s is not a USB host; using libusb", kUsbHostSetting, choice.c_str());
  }
  return std::make_shared<LibusbHost>();
}

std::shared_ptr<DeviceManager> ProcessDeviceManager() {
  ProcessHost& h = Holder();
  std::lock_guard lock(h.mutex);
  if (!h.manager) h.manager = DeviceManager::Create(HostFromSetting());
  return h.manager;
}

std::shared_ptr<SimulatedBus> ProcessSimulatedBus() {
  auto manager = ProcessDeviceManager();
  auto* bus = dynamic_cast<SimulatedBus*>(&manager->host());
  if (bus == nullptr) return nullptr;
  // The manager owns its host; the bus shares the manager's lifetime.
  return std::shared_ptr<SimulatedBus>(manager, bus);
}

std::shared_ptr<DeviceManager> SetProcessUsbHost(std::shared_ptr<UsbHost> host) {
  auto manager = DeviceManager::Create(std::move(host));
  ProcessHost& h = Holder();
  std::lock_guard lock(h.mutex);
  std::swap(h.manager, manager);
  return manager;
}

ScopedProcessUsbHost::ScopedProcessUsbHost(std::shared_ptr<UsbHost> host)
    : previous_(SetProcessUsbHost(std::move(host))) {}

ScopedProcessUsbHost::~ScopedProcessUsbHost() {
  ProcessHost& h = Holder();
  std::shared_ptr<DeviceManager> replaced;
  {
    std::lock_guard lock(h.mutex);
    replaced = std::exchange(h.manager, std::move(previous_));
  }
  // The replaced manager goes here, outside the lock: its destruction waits
  // for its notice thread, which may itself be asking for the process's
  // manager.
}

}  // namespace platform::usb
