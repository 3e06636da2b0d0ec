// The virtual network scanner in the registry, and the BMP its server sends.
#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/fake_clock.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"

namespace sim::type32 {
namespace {

TEST(Type32Registry, MakesTheScannerAndTakesFullSizePrints) {
  sim::registry::SimulatorRegistry registry;
  sim::registry::RegisterBuiltInSimulators(registry);
  const sim::registry::SimulatorEntry* entry = registry.Find("type32");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type_code, 1010);
  EXPECT_EQ(entry->product_id, kProductId);
  platform::FakeClock clock;
  const auto device = registry.Create("type32", {&clock, "N-7", 1});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Descriptor().serial, "N-7");
  ASSERT_TRUE(entry->place_finger);

  sim::fingerprint::Impression print;
  print.image = sim::fingerprint::GrayImage(320, 480, 42);
  EXPECT_TRUE(entry->place_finger(*device, print));
  EXPECT_EQ(static_cast<NetScannerDevice&>(*device).CurrentImage()[0], 42);
  print.image = sim::fingerprint::GrayImage(300, 400, 7);
  EXPECT_FALSE(entry->place_finger(*device, print)) << "another model's size";
  EXPECT_TRUE(entry->place_finger(*device, std::nullopt));
  EXPECT_EQ(static_cast<NetScannerDevice&>(*device).CurrentImage()[0], 255) << "blank sensor";
}

TEST(Type32Bmp, HeaderPaletteAndPaddedRows) {
  const std::vector<uint8_t> gray = {1, 2, 3, 4, 5, 6};  // 3 x 2
  const std::vector<uint8_t> bmp = NetScannerHttpServer::EncodeBmp(gray, 3, 2);
  ASSERT_EQ(bmp.size(), 1078u + 8u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[28], 8) << "8 bits per pixel";
  EXPECT_EQ(bmp[10], 1078 & 0xFF);
  EXPECT_EQ(bmp[54 + 4 * 200], 200) << "gray palette";
  // Bottom-up: the file starts with the image's last row, padded to 4.
  EXPECT_EQ(bmp[1078], 4);
  EXPECT_EQ(bmp[1078 + 3], 0);
  EXPECT_EQ(bmp[1082], 1);
}

}  // namespace
}  // namespace sim::type32
