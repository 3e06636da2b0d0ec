// Untrusted device replies through the family's readers: a frame of any
// length and content (read whole or as pixels then trailer, perhaps short)
// through the trailer protocol, and block reads whose packets fail or
// succeed as the input says.
//
// Input: byte 0 picks the model (bits 0-1), the link speed (bit 2) and the
// tries (bits 3-4); byte 1 the transfers that fail (bit k: the k-th vendor
// request); the rest is what the device sends, in order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/quillon/block_access.h"
#include "diag/quillon/quillon_models.h"
#include "diag/quillon/trailer_frame.h"

namespace {

using namespace diag::quillon;

struct Device {
  std::span<const uint8_t> bytes;
  uint8_t failures = 0;
  int requests = 0;

  int Request() {
    const int k = requests++;
    return k < 8 && (failures >> k) & 1 ? -98 : 0;
  }
  int Deliver(uint8_t* buffer, int length) {
    if (bytes.empty()) return -97;
    const size_t n = std::min(bytes.size(), static_cast<size_t>(length));
    std::memcpy(buffer, bytes.data(), n);
    bytes = bytes.subspan(n);
    return 0;
  }
};

QuillonLink LinkTo(Device& d) {
  QuillonLink link;
  link.send = [&d](int, const uint8_t*, int) { return d.Request(); };
  link.receive = [&d](int, uint8_t* buffer, int length) {
    const int r = d.Request();
    return r != 0 ? r : d.Deliver(buffer, length);
  };
  link.bulk_read = [&d](uint8_t* buffer, int length) { return d.Deliver(buffer, length); };
  link.sleep = [](int) {};
  return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const TrailerModel* models[] = {&kDkR400Model, &kDkR410Model, &kDkR500Model, &kDkR410Model};
  const TrailerModel& model = *models[data[0] & 3];
  const bool high_speed = (data[0] & 4) != 0;
  const int tries = (data[0] >> 3) & 3;
  const std::span<const uint8_t> replies(data + 2, size - 2);

  (void)CheckTrailer(replies);

  Device frame_device{replies, data[1]};
  std::vector<uint8_t> buffer(model.FrameBufferBytes());
  diag::CISImage image;
  (void)ReadTrailerFrame(LinkTo(frame_device), model.frame, model.reads, high_speed, buffer, image,
                         tries, "fuzz");

  Device block_device{replies, data[1]};
  uint8_t block[64];
  (void)ReadEepromBlock(LinkTo(block_device), 0xAE, data[1] * 31, block, 64);
  (void)ReadRegisterBlock(LinkTo(block_device), data[1] % 180, block, 20);
  return 0;
}
