#include "sim/registry/simulator_registry.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/frame_pair_device.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/tests/example_model_registration.h"
#include "sim/usb_loopback/loopback_device.h"

namespace sim::registry {
namespace {

SimulatorEntry Entry(std::string name, int type_code) {
  return {std::move(name), type_code, 0x0400, "",
          [](const SimulatorOptions&) -> std::shared_ptr<platform::usb::VirtualDevice> {
            return nullptr;
          }};
}

TEST(SimulatorRegistryTest, AddFindAndRefusals) {
  SimulatorRegistry registry;
  EXPECT_TRUE(registry.Add(Entry("type5", 1005)));
  EXPECT_TRUE(registry.Add(Entry("type5-cropped", 1005)));
  EXPECT_TRUE(registry.Add(Entry("type7", 1008)));
  EXPECT_FALSE(registry.Add(Entry("type5", 1006))) << "names are unique";
  EXPECT_FALSE(registry.Add(Entry("", 1006))) << "a name is needed";
  SimulatorEntry no_factory = Entry("type6", 1007);
  no_factory.factory = nullptr;
  EXPECT_FALSE(registry.Add(no_factory)) << "a factory is needed";

  ASSERT_EQ(registry.Entries().size(), 3u);
  EXPECT_EQ(registry.Entries()[0].name, "type5") << "kept in the order added";
  ASSERT_NE(registry.Find("type7"), nullptr);
  EXPECT_EQ(registry.Find("type7")->type_code, 1008);
  EXPECT_EQ(registry.Find("type9"), nullptr);
  EXPECT_EQ(registry.FindByType(1005).size(), 2u);
  EXPECT_TRUE(registry.FindByType(1010).empty());
  EXPECT_EQ(registry.Create("unknown", {}), nullptr);
}

TEST(SimulatorRegistryTest, BuiltInListHasUniqueNamesAndWorkingFactories) {
  SimulatorRegistry registry;
  const int added = RegisterBuiltInSimulators(registry);
  EXPECT_EQ(added, static_cast<int>(registry.Entries().size()));
  EXPECT_EQ(RegisterBuiltInSimulators(registry), 0) << "a second call adds nothing";
  std::set<std::string> names;
  for (const SimulatorEntry& e : registry.Entries()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // 0: a model only the diagnosis program drives (the second family).
    EXPECT_TRUE(e.type_code == 0 || e.type_code >= 1001) << e.name;
  }
}

// A model's register function lives in its own static library: calling it
// is what links the simulator in, so nothing depends on static initialisers.
TEST(SimulatorRegistryTest, ModelRegisteredFromItsLibraryPlugsIntoABus) {
  SimulatorRegistry registry;
  testing::RegisterTinyScannerSimulator(registry);
  ASSERT_NE(registry.Find("tiny"), nullptr);
  platform::FakeClock clock;
  platform::usb::SimulatedBus bus(clock);
  auto device = registry.Create("tiny", {&clock, "REG-7", 7});
  ASSERT_NE(device, nullptr);
  bus.Plug(device);
  const auto listed = bus.Enumerate();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].descriptor.serial, "REG-7");
  EXPECT_EQ(listed[0].descriptor.product_id, registry.Find("tiny")->product_id);
}

// The frame-pair models take a finger from outside: the print placed shows
// where the device's own did; a device of another make is refused.
TEST(SimulatorRegistryTest, FramePairModelsShowTheFingerPlacedOnThem) {
  SimulatorRegistry registry;
  RegisterBuiltInSimulators(registry);
  testing::RegisterTinyScannerSimulator(registry);
  platform::FakeClock clock;
  sim::usb_loopback::LoopbackDevice another_make(platform::usb::DeviceDescriptor{}, clock);
  const sim::vendor_device::FrameConditions full_contact{
      {sim::vendor_device::PresencePhase::kHold, 1.0, {}}, 100, 1, 0};
  int placed = 0;
  for (const SimulatorEntry& e : registry.Entries()) {
    // The frame-pair models share one hook: the first of them shows it (each
    // scene maps every raw pixel, which is slow under the sanitizers).
    // Models with hooks of their own (the first-generation scanner, the
    // camera modules) are tested in their folders.
    using Hook =
        bool (*)(platform::usb::VirtualDevice&, std::optional<sim::fingerprint::Impression>);
    const Hook* hook = e.place_finger.target<Hook>();
    if (hook == nullptr || *hook != &sim::frame_pair::PlaceFramePairFinger || placed > 0) continue;
    ++placed;
    const auto device = e.factory({&clock, "", 3});
    ASSERT_NE(device, nullptr) << e.name;
    auto& frame_pair = dynamic_cast<sim::frame_pair::FramePairDevice&>(*device);
    const std::vector<uint8_t> own = frame_pair.scene().Render(full_contact);
    // A small striped print, all of it touching.
    sim::fingerprint::Impression print;
    print.image = sim::fingerprint::GrayImage(120, 160, 255);
    print.contact = sim::fingerprint::Grid<uint8_t>(120, 160, 1);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 120; x += 8) print.image.at(x, y) = 0;
    EXPECT_TRUE(e.place_finger(*device, std::move(print))) << e.name;
    const std::vector<uint8_t> other = frame_pair.scene().Render(full_contact);
    ASSERT_EQ(other.size(), own.size()) << e.name;
    EXPECT_NE(other, own) << e.name << ": another finger";
    EXPECT_TRUE(e.place_finger(*device, std::nullopt)) << e.name << ": lifted";
    EXPECT_FALSE(e.place_finger(another_make, std::nullopt)) << e.name << ": another make";
  }
  EXPECT_EQ(placed, 1);
  EXPECT_FALSE(registry.Find("tiny")->place_finger) << "the walkthrough scanner takes none";
}

TEST(SimulatorRegistryTest, NumberedSerialsKeepTheirModelsPattern) {
  struct Case {
    const char* text;
    int number;
    const char* expected;
  };
  for (const Case& c : {
           Case{"KXT-0001", 1, "KXT-0001"},
           Case{"KXT-0001", 2, "KXT-0002"},
           Case{"KXT-0001", 12345, "KXT-12345"},
           Case{"0000000001", 3, "0000000003"},
           Case{"QUILLONOXEL2201805 KXO2-0001", 2, "QUILLONOXEL2201805 KXO2-0002"},
           Case{"VLM1-000001x", 2, "VLM1-000002x"},
           Case{"NONE", 2, "NONE-2"},
           Case{"", 2, "-2"},
           Case{"A-7", 0, "A-7"},
       }) {
    EXPECT_EQ(Numbered(c.text, c.number), c.expected) << c.text << " " << c.number;
  }
}

}  // namespace
}  // namespace sim::registry
