/*
 * Copies a scanner's image while holding its lock, then works on that private copy, either
 * centring it in a frame of another size or passing it to the WSQ encoder. Only the snapshot
 * touches the record; the later steps leave their input unchanged.
 */
#include "scanner_api/image_export/captured_image.h"

#include <algorithm>

#include "scanner_api/image_export/finger_image_record.h"
#include "scanner_api/image_export/internal/wsq_record_data.h"

namespace scanner_api {

std::optional<CapturedImage> SnapshotCapturedImage(ScannerRecord& record) {
  platform::CriticalSection::Guard hold(record.imageLock);
  // Negative sides count as 0 here, since casting them straight to size_t would give a huge
  // expected size.
  const size_t expected = static_cast<size_t>(std::max(record.width, 0)) *
                          static_cast<size_t>(std::max(record.height, 0));
  if (record.image.empty() || record.cleared.load() != 0 || record.image.size() < expected) {
    return std::nullopt;
  }
  CapturedImage copy;
  copy.pixels.assign(record.image.begin(), record.image.begin() + static_cast<long>(expected));
  copy.width = record.width;
  copy.height = record.height;
  return copy;
}

CapturedImage ReframeImage(const CapturedImage& image, int width, int height) {
  CapturedImage framed;
  framed.width = width;
  framed.height = height;
  framed.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 255);
  // Negative when the frame is smaller: 101 columns into 32 give -69 / 2 = -34, cropping 34 on the
  // left and 35 on the right.
  const int offset_x = (width - image.width) / 2;
  const int offset_y = (height - image.height) / 2;
  // Columns of the new image that the captured image covers.
  const int first_x = std::max(0, offset_x);
  const int last_x = std::min(width, offset_x + image.width);
  for (int y = std::max(0, offset_y); y < std::min(height, offset_y + image.height); ++y) {
    if (first_x >= last_x) break;
    // With a negative offset the row starts inside the image: 300 columns into 256 give offset
    // -22, so copying starts at source column 22.
    const uint8_t* source = image.pixels.data() +
                            static_cast<size_t>(y - offset_y) * static_cast<size_t>(image.width) +
                            (first_x - offset_x);
    std::copy(source, source + (last_x - first_x),
              framed.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) + first_x);
  }
  return framed;
}

std::optional<std::vector<uint8_t>> EncodeImageWsq(const CapturedImage& image, float ratio) {
  return EncodeWsqRecordData(image.pixels, image.width, image.height,
                             WsqBitRate(image.pixels, image.width, image.height, ratio));
}

}  // namespace scanner_api
