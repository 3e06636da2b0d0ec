/*
 * Builds a simulated scanner from one EEPROM image and one fingerprint, and shapes its frames into
 * the bytes the host receives. MakeScene decodes the calibration back out of the image, so the
 * scene and a host reading that image work from the same numbers. A full frame enters FrameBytes,
 * which either repeats a kept frame or has SentBytes pad or crop it.
 */
#include "sim/type7/type7_device.h"

#include <algorithm>

#include "sim/frame_pair/placement_script.h"

namespace sim::type7 {
namespace {

using sim::frame_pair::FramePairScene;
using sim::frame_pair::SceneSettings;
using sim::vendor_device::Length;
using sim::vendor_device::Reply;
using sim::vendor_device::Request;

// Contact from which the device reports a finger in its status.
constexpr double kFingerContact = 0.5;

// Stores the high byte first, the order CalibrationFromEeprom reads: 280 (0x0118) becomes 0x01,
// 0x18. The vector must already hold offset + 2 bytes, since the indexing is unchecked.
void PutWord(std::vector<uint8_t>& b, size_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v >> 8);
  b[offset + 1] = static_cast<uint8_t>(v);
}

std::shared_ptr<const FramePairScene> MakeScene(sim::fingerprint::Impression print,
                                                const FramePairConfig& config) {
  const Type7Calibration calibration = CalibrationFromEeprom(config.eeprom);
  SceneSettings s;
  s.width = kRawWidth;
  s.height = kRawHeight;
  s.bands = {28, 35, 1211, 392};  // the union of the host's three start bands
  s.reference_exposure = calibration.reference_exposure();
  s.seed = config.seed;
  return std::make_shared<FramePairScene>(s, std::move(print),
                                          std::make_shared<Type7OutputToRaw>(calibration));
}

}  // namespace

EepromImage Type7Eeprom(const Type7Calibration& c) {
  std::vector<uint8_t> origin(8, 0);
  PutWord(origin, 0, c.origin_x);
  PutWord(origin, 2, c.origin_y);
  // Bytes 6 and 7 stay 0, so the four bytes from 52 are never all 0xFF and the exposure never
  // reads back as blank.
  PutWord(origin, 4, c.exposure_less_100);  // address 52
  std::vector<uint8_t> scales(4, 0);
  PutWord(scales, 0, c.scale_x);
  PutWord(scales, 2, c.scale_y);
  std::vector<uint8_t> offsets(4, 0);
  // Negative offsets go out as two's complement, -2 as 0xFF 0xFE, and the reader casts them back
  // to signed.
  PutWord(offsets, 0, static_cast<uint16_t>(c.offset_x));
  PutWord(offsets, 2, static_cast<uint16_t>(c.offset_y));
  EepromImage image = EepromImage::Calibrated(
      {{4, {0x07, 0x00, 0x01, 0x00}}, {48, origin}, {96, scales}, {160, offsets}});
  sim::frame_pair::ProgramModuleRecords(image, "KXT2-0001", "KXT2M-0001");
  return image;
}

FramePairConfig Type7Config() {
  FramePairConfig c;
  c.product_id = kProductId;
  c.serial = "KXT2-0001";
  c.product = "Quillon Treff 2";
  c.eeprom = Type7Eeprom();
  // The ID block holds its own copy of the serial, so changing c.serial later means building this
  // block again.
  c.id_block = sim::vendor_device::DeviceIdentity::MakeIdBlock({{0, "KXT2-0001"}});
  c.info = {0x07, 0x01};
  c.script = sim::frame_pair::PlacementScript({});
  c.origin_x = 150;
  c.origin_y = 150;
  return c;
}

// `config` is passed without std::move because MakeScene reads it in the same argument list, where
// the order of evaluation is unspecified.
Type7Device::Type7Device(sim::fingerprint::Impression print, FramePairConfig config,
                         platform::Clock& clock)
    : FramePairDevice(config, MakeScene(std::move(print), config), clock) {
  AcceptIn(0xEA, Length::Exactly(1), [this](Request& r) {
    cropped_ = true;
    return r.Answer({1});
  });
}

void Type7Device::SetFrozenSensor(bool frozen) {
  Update([&] {
    frozen_ = frozen;
    // Cleared in both directions, so freezing again captures a new frame instead of reviving the
    // old one.
    frozen_frame_.reset();
  });
}

// The kept frame is stored in its sent form, after SentBytes, so repeats skip the padding or
// cropping.
std::vector<uint8_t> Type7Device::FrameBytes(std::vector<uint8_t> full) const {
  if (frozen_ && frozen_frame_) return *frozen_frame_;
  std::vector<uint8_t> bytes = SentBytes(std::move(full));
  if (frozen_) frozen_frame_ = bytes;
  return bytes;
}

std::vector<uint8_t> Type7Device::SentBytes(std::vector<uint8_t> full) const {
  if (!cropped_) {
    // 523,280 pixels plus 1,008 zero bytes make the 524,288-byte transfer.
    full.resize(kTransferBytes, 0);
    return full;
  }
  std::vector<uint8_t> cropped(kCroppedFrameBytes);
  // Column k takes raw column 2k, but 640 columns would need 1,280 and the frame has 1,240. From k
  // = 620 on, the clamp repeats raw column 1239; without it the read would run into the next row.
  for (int y = 0; y < kCroppedRows; ++y)
    for (int k = 0; k < kCroppedWidth; ++k)
      cropped[static_cast<size_t>(y) * kCroppedWidth + k] =
          full[static_cast<size_t>(y) * kRawWidth + std::min(2 * k, kRawWidth - 1)];
  return cropped;
}

std::array<uint8_t, 6> Type7Device::StatusAnswer(const sim::vendor_device::PairFrame& a,
                                                 uint8_t tag) const {
  std::array<uint8_t, 6> answer = a.Header(tag);
  // Replaces the whole byte from the header: contact 0.5 gives 1, 0.49 gives 0.
  answer[3] = a.finger.contact >= kFingerContact ? 1 : 0;
  return answer;
}

}  // namespace sim::type7
