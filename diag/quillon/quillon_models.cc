#include "diag/quillon/quillon_models.h"

namespace diag::quillon {

std::optional<QuillonClass> ClassOfProduct(uint16_t product_id) {
  struct Entry {
    uint16_t product_id;
    QuillonClass cls;
  };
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

const TrailerModel kDkR400Model{"Quillon-DkR400",
                                0x400,
                                RequestMap::kDkR400,
                                {640, 480, 640, 480, 64, 0},
                                FrameReads::kOne,
                                false,
                                1,
                                0,
                                false,
                                "Source\\Quillon\\DeviceDkR400"};
const TrailerModel kDkR410Model{"Quillon-DkR410",
                                0x406,
                                RequestMap::kDkR410,
                                {640, 480, 656, 480, 64, 11},
                                FrameReads::kOneOnHighSpeed,
                                true,
                                1,
                                0,
                                false,
                                "Source\\Quillon\\DeviceDkR410"};
const TrailerModel kDkR500Model{"Quillon-DkR500",
                                0x402,
                                RequestMap::kDkR410,
                                {640, 480, 784, 480, 64, 72},
                                FrameReads::kOneOnHighSpeed,
                                true,
                                0,
                                1,
                                true,
                                "Source\\Quillon\\DeviceDkR500"};

bool MakeDeliveredImage(const TrailerModel& model, const CISImage& raw, CISImage& delivered) {
  constexpr int kStep = 2, kOddColumns = 1;
  if (!delivered.Subsample(raw, kStep, kOddColumns)) return false;
  if (model.upside_down) delivered.FlipVertical();
  delivered.FlipHorizontal();
  return true;
}

}  // namespace diag::quillon
