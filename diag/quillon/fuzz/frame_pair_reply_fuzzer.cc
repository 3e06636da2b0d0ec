// Untrusted device replies through the frame-pair readers: the memory the
// device texts and the values at open are taken from, the firmware
// description, and a frame pair whose requests fail or answer as the input
// says, with a pixel transfer of any length.
//
// Input: byte 0 picks the frame index (bits 0-2, minus 1) and the order
// (bit 3); byte 1 the transfers that fail (bit k: the k-th); the next 64
// bytes are the firmware description, then the memory (up to 256 bytes,
// erased beyond), then the pixels.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/quillon/frame_pair_calibration.h"
#include "diag/quillon/frame_pair_dump_text.h"
#include "diag/quillon/frame_pair_frame.h"

namespace {

using namespace diag::quillon;

constexpr size_t kMemoryBytes = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + kDeviceInfoBlockBytes) return 0;
  const uint8_t pick = data[0], failures = data[1];
  DeviceInfoBlock info{};
  std::memcpy(info.data(), data + 2, info.size());
  std::span<const uint8_t> rest(data + 2 + info.size(), size - 2 - info.size());
  std::vector<uint8_t> memory(kMemoryBytes, 0xFF);
  const size_t memory_bytes = std::min(rest.size(), kMemoryBytes);
  std::copy_n(rest.begin(), memory_bytes, memory.begin());
  const std::span<const uint8_t> pixels = rest.subspan(memory_bytes);

  const MemoryReader read = [&](int address, int length) -> std::optional<std::vector<uint8_t>> {
    if (address < 0 || length < 0 || size_t(address + length) > memory.size()) return std::nullopt;
    return std::vector<uint8_t>(memory.begin() + address, memory.begin() + address + length);
  };
  (void)DkR600DumpText(read, info);
  (void)DkR700DumpText(read, info);
  (void)DkR550DumpText(read, std::nullopt);
  (void)ParseDeviceInfoBlock(info);
  std::array<uint8_t, 32> block{};
  std::copy_n(memory.begin() + 48, 32, block.begin());
  (void)ExposureFromCalibration(block);
  (void)EffectiveFrameOf(block, 16, 8);
  (void)SerialText(block);
  (void)PrintableSerialText(block);

  int transfer = 0;
  const auto fails = [&] { return transfer < 8 && (failures >> transfer++ & 1) != 0; };
  QuillonLink link;
  link.send = [&](int, const uint8_t*, int) { return fails() ? -98 : 0; };
  link.receive = [&](int, uint8_t* buffer, int length) {
    if (fails()) return -97;
    std::memset(buffer, pick, static_cast<size_t>(length));
    return 0;
  };
  link.bulk_read = [&](uint8_t* buffer, int length) {
    if (fails()) return -97;
    std::memcpy(buffer, pixels.data(), std::min(pixels.size(), size_t(length)));
    return 0;
  };
  link.sleep = [](int) {};
  const FrameGeometry g{.image_width = 16,
                        .image_height = 8,
                        .raw_width = 16,
                        .raw_height = 10,
                        .trailer_length = 0,
                        .window_offset = 0};
  std::vector<uint8_t> frame_buffer(16 * 10);
  SharedExposureTable exposure;
  int last_advanced = 0;
  diag::CISImage image;
  image.SetTags((pick & 7) - 1, 0);
  (void)ReadFramePairFrame(
      link, g, (pick & 8) != 0 ? FrameOrder::kOddFramesOn46 : FrameOrder::kOddFramesOn45, exposure,
      last_advanced, frame_buffer, image, 3);
  return 0;
}
