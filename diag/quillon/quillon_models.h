// What tells the Quillon models apart, as constant data: the product-id
// table of the family's enumerator, and the frame geometry, light byte and
// delivered-image orientation of the three trailer-protocol models, with
// the turn of a raw frame into the delivered 320 x 240 image.
#pragma once

#include <cstdint>
#include <optional>

#include "diag/common/is_image.h"
#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/trailer_frame.h"

namespace diag::quillon {

enum class QuillonClass { kDkR400, kDkR410, kDkR500, kDkR550, kDkR600, kDkR700 };

// The class of a product id (the vendor id is not compared); none for
// devices of the driver class that are not Quillon models.
std::optional<QuillonClass> ClassOfProduct(uint16_t product_id);

struct TrailerModel {
  const char* name;
  uint16_t product_id;
  RequestMap map;
  FrameGeometry frame;  // image 640 x 480 out of the raw block
  FrameReads reads;
  // The delivered image is mirrored left to right; true also turns it
  // upside down (a turn by 180 degrees).
  bool upside_down;
  uint8_t light_on;
  uint8_t light_off;
  // The serial request reads 0xFF first on a module never given a serial;
  // this model then names itself "NaN".
  bool erased_serial_is_nan;
  const char* source_path;

  size_t FrameBufferBytes() const {
    return size_t(frame.raw_width) * frame.raw_height + size_t(frame.trailer_length);
  }
};

extern const TrailerModel kDkR400Model;
extern const TrailerModel kDkR410Model;
extern const TrailerModel kDkR500Model;

// Delivered image: rows 0, 2, 4, ... and within them columns 1, 3, 5, ...
// of the raw image, then mirrored (and for upside-down models flipped).
// False (delivered untouched) when the raw image cannot be halved.
bool MakeDeliveredImage(const TrailerModel& model, const CISImage& raw, CISImage& delivered);

}  // namespace diag::quillon
