// Takes arbitrary bytes as what a Tarnholt scanner returns for its settings
// page and identity: every model completes the page, computes every window
// and prints its texts, so no page content can crash, throw or read past a
// buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "diag/tarnholt/capture_records.h"
#include "diag/tarnholt/capture_window.h"
#include "diag/tarnholt/device_texts.h"
#include "diag/tarnholt/page_completion.h"
#include "diag/tarnholt/sensor_registers.h"

namespace {

using namespace diag::tarnholt;

void RunModel(InitRules rules, WindowRules window_rules, ConstantTable table, const NvmPage& page) {
  DeviceInfoBlock block;
  block.as_read = page;
  (void)CompleteSettingsPage(rules, table, block);
  for (int mode = -1; mode <= 8; ++mode) {
    for (int sub_mode : {0, 1, 2, 3, 9}) {
      const CaptureWindowResult result =
          ComputeCaptureWindow(window_rules, table, block, mode, sub_mode);
      if (result.result == 0) (void)CaptureWindowPacket(result.window);
    }
  }
  (void)FormatDeviceInfoText(SerializeDeviceInfo(block));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  NvmPage page{};
  std::copy_n(bytes.begin(), std::min(size, page.size()), page.begin());
  RunModel(InitRules::k10, WindowRules::k10, ConstantTable::k10, page);
  RunModel(InitRules::kD, WindowRules::kD, ConstantTable::kD, page);
  RunModel(InitRules::kF, WindowRules::kF, ConstantTable::kF, page);
  RunModel(InitRules::kF, WindowRules::kF, ConstantTable::kFCn, page);
  RunModel(InitRules::kG10, WindowRules::kG10, ConstantTable::kG10, page);

  // Short replies are printed as they are.
  (void)FormatNvmSettingsText(bytes);
  (void)FormatDeviceInfoText(bytes);
  (void)FormatG1SettingsText(bytes);
  G1DeviceInfoBlock g1;
  std::copy_n(bytes.begin(), std::min(size, g1.as_read.size()), g1.as_read.begin());
  (void)CompleteG1Page(g1);
  (void)FormatG1SettingsText(SerializeG1DeviceInfo(g1));
  // The G1's sensor program and image size come from the same words.
  const auto word = [&](size_t offset) { return PageU16(g1.current, offset); };
  (void)G1SensorProgram(word(g1page::kCaptureX), word(g1page::kCaptureY),
                        word(g1page::kCaptureWidth), word(g1page::kCaptureHeight),
                        word(g1page::kExposure));
  (void)G1ImageSizeFits(word(g1page::kCaptureWidth), word(g1page::kCaptureHeight));

  for (size_t offset = 0; offset < kIdentitySize + 8; offset += 32)
    (void)IdentityField(bytes, offset);
  std::array<uint8_t, kG1IdentitySize> identity{};
  WriteG1SerialDigits(bytes, identity);
  (void)G1IdentityText(bytes, 21);
  return 0;
}
