// Two virtual scanners of one model plugged at the same time, made alike
// (same model, same seed, same serial), as two sensors of one batch on one
// desk.
//   - Live sensors never read alike, and the kit refuses an image it has
//     handed out already from any scanner: so each virtual scanner paints
//     noise of its own, and both capture the same finger, through the model
//     objects and through the scanner API's own probing.
//   - A scanner that hung on its last print and is plugged in again, at
//     another index and path, hands that print out to no new model object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/registry/built_in_models.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/vendor_device/vendor_device.h"

namespace scanner_api::conformance {
namespace {

// Long enough for any model's sound capture on a loaded machine.
constexpr int kCaptureTimeoutMs = 60'000;
// A capture on a hung scanner looks this long, then gives up (on the type-6 pass clock a
// millisecond lasts until the model's next pass).
constexpr int kFrozenTimeoutMs = 1'000;

std::vector<ModelProfile> UsbModels() {
  std::vector<ModelProfile> models;
  for (const ModelProfile& m : Models())
    if (!m.simulator.empty()) models.push_back(m);
  return models;
}

class TwoScannersOfOneModel : public ::testing::TestWithParam<ModelProfile> {
 protected:
  void SetUp() override {
    sim::registry::RegisterBuiltInSimulators(registry_);
    entry_ = registry_.Find(std::string(profile().simulator));
    ASSERT_NE(entry_, nullptr);
    ASSERT_TRUE(entry_->place_finger);
    for (int k = 0; k < 2; ++k) {
      auto device = registry_.Create(std::string(profile().simulator),
                                     {.clock = nullptr, .serial = "ALIKE-1", .seed = kRigSeed});
      ASSERT_NE(device, nullptr);
      ids_.push_back(bus_->Plug(device));
      devices_.push_back(device);
    }
  }

  // The same finger, impression `seed`, on both scanners.
  void PlaceFinger(uint64_t seed) {
    const auto print =
        sim::frame_pair::GeneratedPrint(profile().print_width, profile().print_height, seed);
    ASSERT_TRUE(print.has_value());
    for (const auto& device : devices_) ASSERT_TRUE(entry_->place_finger(*device, *print));
  }

  const ModelProfile& profile() const { return GetParam(); }

  // The built-in factory, with the type-6 model on a pass clock (see Type6PassClocks).
  SensorFactoryTable Factory() const {
    SensorFactoryTable table = BuiltInSensorFactory();
    for (SensorFactoryRow& row : table) {
      if (row.kind != profile().model->kind || profile().name != "type6") continue;
      row.create = [model = profile().model, clocks = clocks_](int index, HotPlugWindow window) {
        return clocks.Open(*model, {.index = index,
                                    .window = static_cast<platform::usb::WindowHandle>(window),
                                    .manager = nullptr});
      };
    }
    return table;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host_{bus_};
  sim::registry::SimulatorRegistry registry_;
  const sim::registry::SimulatorEntry* entry_ = nullptr;
  std::vector<std::shared_ptr<platform::usb::VirtualDevice>> devices_;
  std::vector<platform::usb::DeviceId> ids_;
  Type6PassClocks clocks_;
};

TEST_P(TwoScannersOfOneModel, EachCaptures) {
  PlaceFinger(kRigSeed);
  std::vector<std::vector<uint8_t>> images;
  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE("model object on scanner " + std::to_string(index));
    std::unique_ptr<sensor::CFingerprintSensor> model = clocks_.Open(
        *profile().model, {.index = index, .manager = platform::usb::DeviceManager::Create(bus_)});
    ASSERT_TRUE(model != nullptr && model->DeviceOpened());
    clocks_.CaptureOnThisThread();
    ASSERT_EQ(model->SetTimeout(kCaptureTimeoutMs), 0);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(model->CaptureImage(&image, &width, &height), 1);
    images.emplace_back(image, image + static_cast<size_t>(width) * height);
  }
  EXPECT_NE(images[0], images[1]) << "the two scanners read the finger alike";

  // Another finger: an unmoved one is no second capture for a model that compares with the
  // scanner's last image.
  PlaceFinger(kRigSeed + 1);
  testing::ScopedProbeSources sources{ProbeSources{Factory(), SystemDeviceCounts()}};
  ASSERT_EQ(QVS_Init(), QVS_OK);
  int count = 0;
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 2);
  for (int index = 0; index < count; ++index) {
    SCOPED_TRACE("scanner API, scanner " + std::to_string(index));
    void* handle = nullptr;
    ASSERT_EQ(QVS_GetScannerHandle(index, &handle), QVS_OK);
    int timeout = kCaptureTimeoutMs;
    ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
    clocks_.CaptureOnThisThread();
    EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  }
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

TEST_P(TwoScannersOfOneModel, AHungScannerPluggedInAgainElsewhereHandsOutNoOldPrint) {
  PlaceFinger(kRigSeed);
  const auto open = [&](int index) {
    auto model = clocks_.Open(
        *profile().model, {.index = index, .manager = platform::usb::DeviceManager::Create(bus_)});
    if (model && !model->DeviceOpened()) model.reset();
    clocks_.CaptureOnThisThread();
    return model;
  };
  const auto capture = [](sensor::CFingerprintSensor& model, std::vector<uint8_t>* pixels) {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const int result = model.CaptureImage(&image, &width, &height);
    if (result == 1 && image != nullptr)
      pixels->assign(image, image + static_cast<size_t>(width) * height);
    return result;
  };
  std::vector<uint8_t> last_print;
  {
    auto model = open(0);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->SetTimeout(kCaptureTimeoutMs), 0);
    ASSERT_EQ(capture(*model, &last_print), 1);
  }
  auto* hung = dynamic_cast<sim::vendor_device::VendorDevice*>(devices_[0].get());
  auto* hung_net = dynamic_cast<sim::type32::NetScannerDevice*>(devices_[0].get());
  ASSERT_TRUE(hung != nullptr || hung_net != nullptr) << "its virtual scanner cannot freeze";
  if (hung != nullptr) hung->FreezeSensor(true);
  if (hung_net != nullptr) hung_net->FreezeSensor(true);
  ASSERT_TRUE(entry_->place_finger(*devices_[0], std::nullopt));

  // Both pulled out; the other comes back first and takes the first path, the hung one follows
  // at index 1 and a path of its own.
  const std::string old_path = [&] {
    auto model = open(0);
    return model ? std::string(model->GetDevicePath()) : std::string();
  }();
  for (const platform::usb::DeviceId id : ids_) ASSERT_TRUE(bus_->Unplug(id));
  ids_ = {bus_->Plug(devices_[1]), bus_->Plug(devices_[0])};
  auto model = open(1);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(old_path.empty() || old_path != model->GetDevicePath()) << old_path;
  ASSERT_EQ(model->SetTimeout(kFrozenTimeoutMs), 0);
  std::vector<uint8_t> again;
  const int result = capture(*model, &again);
  EXPECT_NE(result, 1) << (again == last_print ? "the hung scanner's last print handed out"
                                               : "an image handed out");
}

std::string AlikeModelName(const ::testing::TestParamInfo<ModelProfile>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, TwoScannersOfOneModel, ::testing::ValuesIn(UsbModels()),
                         AlikeModelName);

}  // namespace
}  // namespace scanner_api::conformance
