// Sizes of the type-7 scanner's frames and images, the frame-pair record the transport hands out,
// and the model's scratch-slot map.
#pragma once

#include <cstddef>

namespace sensor::type7 {

// Raw frames as the transport delivers them: 422 rows of 1240 pixels.
inline constexpr int kRawWidth = 1240;
inline constexpr int kRawHeight = 422;
inline constexpr int kRawSize = kRawWidth * kRawHeight;  // 523,280
// A single frame read by the transport fills one transfer buffer.
inline constexpr int kTransferBytes = 524288;
// The geometric correction turns a raw frame into 300 rows of 433 ("trefflite" tables).
inline constexpr int kWarpWidth = 433;
inline constexpr int kWarpHeight = 300;
// Working images after the transpose: 433 rows of 300 pixels.
inline constexpr int kWorkWidth = 300;
inline constexpr int kWorkHeight = 433;
inline constexpr int kWorkSize = kWorkWidth * kWorkHeight;  // 129,900
// The finished image: rows 17..416 of a fused working image.
inline constexpr int kImageWidth = 300;
inline constexpr int kImageHeight = 400;
inline constexpr int kImageSize = kImageWidth * kImageHeight;
inline constexpr int kImageTop = 17;

// One record of the transport's frame ring: frame N from offset 0, frame A after it, two 16-bit
// exposure values and four spare bytes, then the finger flag.
inline constexpr size_t kRecordFrameN = 0;
inline constexpr size_t kRecordFrameA = kRawSize;
inline constexpr size_t kRecordFlag = 2 * size_t{kRawSize} + 8;  // 1,046,568
inline constexpr size_t kRecordBytes = kRecordFlag + 1;          // 1,046,569

// Images N and A are filled with this before each pair, as the device's idle level.
inline constexpr unsigned char kIdleLevel = 220;
// Correlation in percent from which two consecutive N images count as still.
inline constexpr int kStableThresholdPercent = 60;
// Smoothing radius of the block-maximum background of a start frame with a finger.
inline constexpr int kBackgroundRadius = 16;

// Scratch slots of one type-7 object: 30 byte slots. Buffers alive at the same time never share a
// slot. The stability test reads both images in place, so its two slots stay empty; the fusion's
// work buffers live in the pipeline's fusion workspace (the second set of slots).
inline constexpr int kScratchSlotCount = 30;
enum ByteSlot : int {
  kSlotTransposeAndFusion = 0,  // transpose work area, later in the same step the fused image
  kSlotBackgroundScratch = 1,   // block map of the block-maximum background
  kSlotStabilityFirst = 2,      // reserved for the stability windows
  kSlotStabilitySecond = 3,
};

}  // namespace sensor::type7
