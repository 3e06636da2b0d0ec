// The hardware host on a machine that may have no HID device at all.
#include "platform/hid/hidapi_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform::hid {
namespace {

// hidraw device nodes the kernel shows now.
size_t HidrawNodes() {
  // The error_code overloads report failure instead of throwing. On a machine without this
  // directory the iterator starts at the end with error set, so the count is 0.
  std::error_code error;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/sys/class/hidraw", error), end; !error && it != end;
       it.increment(error)) {
    ++n;
  }
  return n;
}

TEST(HidapiHostTest, ListsWhatThereIsAndOpensNothingThatIsNot) {
  HidapiHost host;
  EXPECT_TRUE(host.Available());
  const std::vector<HidDeviceInfo> all = host.Enumerate();
  // Only the empty case is checked against the kernel. With nodes present, the number of listed
  // devices is left open and the loop below only asks for paths.
  if (HidrawNodes() == 0) {
    EXPECT_TRUE(all.empty()) << "no hidraw node, no device";
  }
  for (const HidDeviceInfo& d : all) EXPECT_FALSE(d.path.empty());
  // The body does not run where no such device is attached, so the filter is tested only on
  // machines that have one.
  for (const HidDeviceInfo& d : host.Enumerate({0x2E8B, 0x0420})) {
    EXPECT_EQ(d.product_id, 0x0420) << "the filter holds on hardware too";
  }
  EXPECT_EQ(host.Open(""), nullptr);
  EXPECT_EQ(host.Open("/dev/hidraw-absent"), nullptr);
}

TEST(HidapiHostTest, HostsShareTheLibraryInAnyOrder) {
  auto first = std::make_unique<HidapiHost>();
  auto second = std::make_unique<HidapiHost>();
  // The first host goes while the second still lives. A library shut down by whichever host leaves
  // first would fail the next check.
  first.reset();
  EXPECT_TRUE(second->Available()) << "the library stays while a host needs it";
  (void)second->Enumerate();
  second.reset();
  HidapiHost again;
  EXPECT_TRUE(again.Available()) << "and starts again after the last one left";
}

}  // namespace
}  // namespace platform::hid
