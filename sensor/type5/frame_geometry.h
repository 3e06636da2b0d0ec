// Sizes of the type-5 scanner's frames and images, and its scratch-slot map.
#pragma once

namespace sensor::type5 {

// Raw frames as the transport delivers them: 432 rows of 896 pixels.
inline constexpr int kRawWidth = 896;
inline constexpr int kRawHeight = 432;
inline constexpr int kRawSize = kRawWidth * kRawHeight;
// Working images after transpose, crop and resize: 496 rows of 352 pixels.
inline constexpr int kWorkWidth = 352;
inline constexpr int kWorkHeight = 496;
inline constexpr int kWorkSize = kWorkWidth * kWorkHeight;
// The finished image: rows 8..487 and columns 16..335 of a working image.
inline constexpr int kImageWidth = 320;
inline constexpr int kImageHeight = 480;
inline constexpr int kImageSize = kImageWidth * kImageHeight;
inline constexpr int kImageTop = 8;
inline constexpr int kImageLeft = 16;
// Sensing area cut from a transposed frame until the device's calibration block says otherwise.
inline constexpr int kDefaultCropWidth = 390;
inline constexpr int kDefaultCropHeight = 852;
// Smallest crop side the resize can read (a 4 x 4 neighbourhood).
inline constexpr int kMinCropSide = 4;
// Correlation in percent at which two consecutive frames count as still.
inline constexpr int kStableThresholdPercent = 60;

// Scratch slots of one type-5 object: 34 byte slots and 34 row-pointer slots. Buffers alive at the
// same time never share a slot; the transpose and the composition result share slot 0 because
// they are used one after the other.
inline constexpr int kScratchSlotCount = 34;
enum ByteSlot : int {
  kSlotTransposeAndResult = 0,  // transpose buffer, then the 352 x 496 composition result
  kSlotCrop = 1,                // centred crop of a transposed frame
  kSlotBoxBackground = 2,       // cropped-window mode: G, A and B cut to the box
  kSlotBoxFrameA = 3,
  kSlotBoxFrameB = 4,
  kSlotBoxResult = 5,
  kSlotBackgroundScratch = 6,  // block map of the block-maximum background
};
enum RowSlot : int {
  kRowsCrop = 0,     // rows of the crop
  kRowsResized = 1,  // rows of the resize target
};

}  // namespace sensor::type5
