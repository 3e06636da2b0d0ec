#include "platform/hid/process_hid_host.h"

#include <mutex>

#include "platform/hid/hidapi_host.h"
#include "platform/hid/simulated_hid_host.h"
#include "platform/no_destructor.h"
#include "platform/usb/process_usb_host.h"

namespace platform::hid {
namespace {

struct ProcessHid {
  std::mutex mutex;
  // The bus `simulated` drives; held by it, so the address is not reused
  // while it is remembered.
  const usb::SimulatedBus* bus = nullptr;
  std::shared_ptr<HidHost> simulated;
  std::shared_ptr<HidHost> hardware;
};

ProcessHid& Holder() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<ProcessHid> holder;
  return *holder;
}

}  // namespace

std::shared_ptr<HidHost> ProcessHidHost() {
  std::shared_ptr<usb::SimulatedBus> bus = usb::ProcessSimulatedBus();
  ProcessHid& h = Holder();
  std::lock_guard lock(h.mutex);
  if (!bus) {
    // Back on hardware: let go of a test's bus.
    h.simulated.reset();
    h.bus = nullptr;
    if (!h.hardware) h.hardware = std::make_shared<HidapiHost>();
    return h.hardware;
  }
  // One HID host per bus: it holds the claims of the bus's HID devices.
  if (h.bus != bus.get()) {
    h.simulated = std::make_shared<SimulatedHidHost>(bus);
    h.bus = bus.get();
  }
  return h.simulated;
}

}  // namespace platform::hid
