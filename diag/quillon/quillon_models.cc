/*
 * Supplies the constants that let shared code serve different models, and the step that shapes
 * their pictures. A product id selects a class, from which the enumerator builds a device. A
 * trailer model's record gives frame layout, request map and light bytes, and its orientation flag
 * steers the halving and mirroring of a raw image. The records are constant, so devices can share
 * them.
 */
#include "diag/quillon/quillon_models.h"

namespace diag::quillon {

std::optional<QuillonClass> ClassOfProduct(uint16_t product_id) {
  struct Entry {
    uint16_t product_id;
    QuillonClass cls;
  };
  // Ids do not follow the enumerator order (0x402 is the DkR500, 0x406 the DkR410), so a class
  // cannot be computed from an id. For the trailer models the id here must agree with `product_id`
  // in the record below.
  static constexpr Entry kProducts[] = {
      {0x400, QuillonClass::kDkR400}, {0x402, QuillonClass::kDkR500},
      {0x406, QuillonClass::kDkR410}, {0x407, QuillonClass::kDkR600},
      {0x408, QuillonClass::kDkR700}, {0x409, QuillonClass::kDkR550},
  };
  for (const Entry& e : kProducts) {
    if (e.product_id == product_id) return e.cls;
  }
  return std::nullopt;
}

// Raw and image width are equal here, so no columns are cut away. The frame buffer takes 640 * 480
// + 64 = 307264 bytes.
const TrailerModel kDkR400Model{.name = "Quillon-DkR400",
                                .product_id = 0x400,
                                .map = RequestMap::kDkR400,
                                .frame = {.image_width = 640,
                                          .image_height = 480,
                                          .raw_width = 640,
                                          .raw_height = 480,
                                          .trailer_length = 64,
                                          .window_offset = 0},
                                .reads = FrameReads::kOne,
                                .upside_down = false,
                                .light_on = 1,
                                .light_off = 0,
                                .erased_serial_is_nan = false,
                                .source_path = "Source\\Quillon\\DeviceDkR400"};
// Raw rows are 16 wider than the image, and offset 11 plus 640 gives 651, still within 656. The
// buffer grows to 656 * 480 + 64 = 314944 bytes.
const TrailerModel kDkR410Model{.name = "Quillon-DkR410",
                                .product_id = 0x406,
                                .map = RequestMap::kDkR410,
                                .frame = {.image_width = 640,
                                          .image_height = 480,
                                          .raw_width = 656,
                                          .raw_height = 480,
                                          .trailer_length = 64,
                                          .window_offset = 11},
                                .reads = FrameReads::kOneOnHighSpeed,
                                .upside_down = true,
                                .light_on = 1,
                                .light_off = 0,
                                .erased_serial_is_nan = false,
                                .source_path = "Source\\Quillon\\DeviceDkR410"};
// Shares the DkR410's request map but has the opposite light bytes: 0 is on and 1 is off. Callers
// must send these fields rather than a plain true or false.
const TrailerModel kDkR500Model{.name = "Quillon-DkR500",
                                .product_id = 0x402,
                                .map = RequestMap::kDkR410,
                                .frame = {.image_width = 640,
                                          .image_height = 480,
                                          .raw_width = 784,
                                          .raw_height = 480,
                                          .trailer_length = 64,
                                          .window_offset = 72},
                                .reads = FrameReads::kOneOnHighSpeed,
                                .upside_down = true,
                                .light_on = 0,
                                .light_off = 1,
                                .erased_serial_is_nan = true,
                                .source_path = "Source\\Quillon\\DeviceDkR500"};

bool MakeDeliveredImage(const TrailerModel& model, const CISImage& raw, CISImage& delivered) {
  constexpr int kStep = 2, kOddColumns = 1;
  // A failed halving returns before the flips, which would otherwise turn whatever `delivered`
  // already held.
  if (!delivered.Subsample(raw, kStep, kOddColumns)) return false;
  if (model.upside_down) delivered.FlipVertical();
  // Applied to every model. From a 640 x 480 raw image, the delivered top left pixel comes from
  // column 639, in row 0 for an upright model and row 478 for an upside-down one.
  delivered.FlipHorizontal();
  return true;
}

}  // namespace diag::quillon
