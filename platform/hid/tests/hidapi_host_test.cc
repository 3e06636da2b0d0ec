// The hardware host on a machine that may have no HID device at all.
#include "platform/hid/hidapi_host.h"

#include <gtest/gtest.h>

namespace platform::hid {
namespace {

TEST(HidapiHostTest, ListsWhatThereIsAndOpensNothingThatIsNot) {
  HidapiHost host;
  EXPECT_TRUE(host.Available());
  for (const HidDeviceInfo& d : host.Enumerate()) EXPECT_FALSE(d.path.empty());
  EXPECT_TRUE(host.Enumerate({0x2E8B, 0x0420}).empty()) << "no network scanner here";
  EXPECT_EQ(host.Open(""), nullptr);
  EXPECT_EQ(host.Open("/dev/hidraw-absent"), nullptr);
}

TEST(HidapiHostTest, HostsShareTheLibraryInAnyOrder) {
  auto first = std::make_unique<HidapiHost>();
  auto second = std::make_unique<HidapiHost>();
  first.reset();
  EXPECT_TRUE(second->Available()) << "the library stays while a host needs it";
  (void)second->Enumerate();
  second.reset();
  HidapiHost again;
  EXPECT_TRUE(again.Available()) << "and starts again after the last one left";
}

}  // namespace
}  // namespace platform::hid
