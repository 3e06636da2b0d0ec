// A Tarnholt device on a simulated bus with the virtual scanner plugged in,
// and a small model that records what the base asks of it, for the
// dispatcher and capture tests.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "diag/tarnholt/is_device_tarnholt.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/tarnholt/tarnholt_device.h"

namespace diag::tarnholt::testing {

class TestModel : public ISDeviceTarnholt {
 public:
  using ISDeviceTarnholt::ISDeviceTarnholt;
  ~TestModel() override {
    // Nothing may reach the overrides below once this part is gone.
    CaptureStatus().Set(kISThreadStopRequest);
    CaptureThread().JoinCurrent();
    JoinPostedCommands();
  }

  int ApplyCaptureMode(int mode, int sub_mode) override {
    applied.emplace_back(mode, sub_mode);
    SetCaptureModeNumber(mode);
    return 0;
  }
  // The model's set-up: it takes a background through the dispatcher, as
  // the models do, while write_nvm_settings may hold the device lock.
  bool Init(int mode) override {
    init_modes.push_back(mode);
    if (init_takes_background) background_result = CommandNoParams(kISDGetBackground);
    return init_result;
  }

  // A model's hook before the dispatcher; unset, the base's (none taken).
  bool PreCommand(kISDCommand code, CISParamGroup* group) override {
    return pre_command ? pre_command(code) : ISDeviceTarnholt::PreCommand(code, group);
  }

  std::function<bool(kISDCommand)> pre_command;
  std::vector<std::pair<int, int>> applied;
  std::vector<int> init_modes;
  bool init_takes_background = false;
  bool init_result = true;
  int background_result = 1;
};

struct TarnholtRig {
  explicit TarnholtRig(sim::tarnholt::TarnholtOptions options = {})
      : scanner(std::make_shared<sim::tarnholt::TarnholtDevice>(std::move(options))) {
    id = bus->Plug(scanner);
    device = std::make_unique<TestModel>(manager, clock);
    device->SetDeviceIndex(0);
  }
  bool Open() { return device->Open() != nullptr; }
  std::vector<uint32_t> Commands() const { return scanner->CommandLog(); }

  // The transport waits for its overlapped transfers on this clock while
  // the bus answers on another thread: a long real-time grace lets every
  // answer that comes arrive before the fake time runs out, however loaded
  // the machine is.
  platform::FakeClock clock{1'000'000, std::chrono::milliseconds(10000)};
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);
  std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::DeviceManager::Create(bus);
  std::shared_ptr<sim::tarnholt::TarnholtDevice> scanner;
  platform::usb::DeviceId id = 0;
  std::unique_ptr<TestModel> device;
};

}  // namespace diag::tarnholt::testing
