// The device list over the stand-in family: enumeration runs, ownership of
// the device objects, the once-only registration and the name table.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "diag/app/family_enumerators.h"
#include "diag/app/is_device_list.h"
#include "diag/app/testing/test_family.h"
#include "diag/app/usb_setup.h"
#include "platform/usb/process_usb_host.h"

namespace diag::app {
namespace {

using testing::RegisterTestFamily;
using testing::SetTestBench;
using testing::TestBenchState;

// The real families run too: on an empty simulated bus they find nothing.
class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestFamily();
    SetTestBench({});
  }
  void TearDown() override { SetTestBench({}); }

  // Declared before host_ because members are built in declaration order and host_ takes the bus
  // in its initializer.
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>();
  platform::usb::ScopedProcessUsbHost host_{bus_};
};

TEST_F(DeviceListTest, NoScannerGivesAnEmptyList) {
  ISDeviceList list;
  EXPECT_EQ(list.Enumerate(), 0);
  EXPECT_TRUE(list.Devices().empty());
}

// The made count runs on for the whole process, so it is compared with a reading taken after the
// first run. Two more objects made, yet only two alive, shows that the second run replaced the
// first.
TEST_F(DeviceListTest, EnumeratingAgainMakesNewObjectsAndFreesTheOld) {
  SetTestBench({{.name = "A"}, {.name = "B"}});
  ISDeviceList list;
  ASSERT_EQ(list.Enumerate(), 2);
  // Valid only until the next Enumerate, which deletes the object it points to.
  const ISDeviceControl* first = list.Devices()[0].get();
  EXPECT_EQ(first->DeviceName(), "A");
  const int made_before = TestBenchState().made;

  ASSERT_EQ(list.Enumerate(), 2) << "the same count, not four";
  EXPECT_EQ(TestBenchState().made, made_before + 2) << "new objects";
  EXPECT_EQ(TestBenchState().alive, 2) << "the first run's objects are deleted";
  EXPECT_EQ(list.Devices()[1]->DeviceName(), "B");

  list.ReleaseDevices();
  EXPECT_TRUE(list.Devices().empty());
  EXPECT_EQ(TestBenchState().alive, 0);
}

TEST_F(DeviceListTest, DestroyingTheListDeletesItsDevices) {
  SetTestBench({{}, {}, {}});
  {
    // The inner scope ends the list's life, so the alive count can be read after its destructor
    // has run.
    ISDeviceList list;
    ASSERT_EQ(list.Enumerate(), 3);
    EXPECT_EQ(TestBenchState().alive, 3);
  }
  EXPECT_EQ(TestBenchState().alive, 0);
}

TEST_F(DeviceListTest, FamiliesRegisterOnceAndKeepTheirOrder) {
  std::vector<ISFamilyEnumerator> before;
  {
    ISDeviceList list;
    // Read once a list has been built, so both real families are already registered; the
    // comparison below covers the order of the entries as well as their content.
    before = FamilyEnumerators();
  }
  ISDeviceList second;
  ISDeviceList third;
  EXPECT_EQ(FamilyEnumerators(), before) << "a second list adds nothing";
  EXPECT_EQ(std::count(before.begin(), before.end(), &testing::EnumerateTestDevices), 1);
  EXPECT_FALSE(AddFamilyEnumerator(&testing::EnumerateTestDevices));
  EXPECT_FALSE(AddFamilyEnumerator(nullptr));
}

// The families' own enumerators, each device of the bus once, Quillon first.
TEST_F(DeviceListTest, FamiliesFindTheirScannersOnTheBus) {
  ASSERT_EQ(PlugSimulatedScanners(*bus_, {"tarnholt10", "dkr400", "type5"}), "");
  ISDeviceList list;
  ASSERT_EQ(list.Enumerate(), 2) << "the kit's type-5 scanner belongs to no family here";
  EXPECT_EQ(list.Devices()[0]->DeviceName(), "Quillon-DkR400");
  EXPECT_NE(list.Devices()[1]->DeviceName().find("Tarnholt"), std::string::npos);
  EXPECT_EQ(list.Enumerate(), 2);

  // Two lists built: the two families are in the table once each (the
  // order shows above: the Tarnholt scanner was plugged first).
  ISDeviceList second;
  const std::vector<ISFamilyEnumerator> table = FamilyEnumerators();
  EXPECT_EQ(table.size() - std::count(table.begin(), table.end(), &testing::EnumerateTestDevices),
            2u);
}

TEST_F(DeviceListTest, OwnerWordIsTheListsFullAddress) {
  // Checked at compile time: a narrower return type would cut a 64-bit address.
  static_assert(
      std::is_same_v<decltype(std::declval<const ISDeviceList&>().OwnerWord()), uintptr_t>);
  ISDeviceList list;
  EXPECT_EQ(list.OwnerWord(), reinterpret_cast<uintptr_t>(&list));
}

TEST(DeviceListNames, TableHoldsTheNamedCodes) {
  ISDeviceList list;
  struct Case {
    const char* name;
    std::optional<kISDCommand> code;
  } cases[] = {
      {"get_string", kISDGetString},
      {"firmware_update", kISDFirmwareUpdate},
      {"read_data", kISDReadData},
      {"set_variable", kISDSetVariable},
      {"Get_String", std::nullopt},  // names compare exactly
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.CommandCode(c.name), c.code);
  }
  // The map keeps one entry per name, so 49 is the count of distinct names.
  EXPECT_EQ(list.CommandNames().size(), 49u);
  for (const auto& [name, code] : list.CommandNames()) {
    EXPECT_NE(code, kISDUnnamed304) << name;
    EXPECT_NE(code, kISDUnnamed305) << name;
    EXPECT_NE(code, kISDInsertFunction) << name;
  }
}

}  // namespace
}  // namespace diag::app
