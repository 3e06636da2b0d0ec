/*
 * Plays the scanner's side of the frame-pair protocol with fixed answers and drawn frames, so that
 * a test decides at which pair a finger appears. The constructor registers a handler for each
 * request, and the handlers share the crop state, the EEPROM address and the pair counter. A
 * status request queues the frame of the current pair and then advances the counter; a header
 * request queues a further frame for that same pair. Switching to the cropped window changes only
 * frames queued afterwards.
 */
#include "transport/frame_pair/tests/scripted_frame_pair_device.h"

#include <algorithm>

#include "transport/scanner_ids.h"

namespace transport::test_support {
namespace {

using sim::vendor_device::Length;
using Model = ScriptedFramePairDevice::Model;

constexpr uint8_t kFrameEndpoint = 0x81;

struct FrameShape {
  int width, rows;
  // Must be at least width x rows, since Draw fills that many bytes unchecked. The full type-7
  // frame is longer: 1240 x 422 = 523280, so its last 1008 bytes stay zero.
  size_t bytes;
};

FrameShape ShapeOf(Model model, bool cropped) {
  if (model == Model::kType5)
    return cropped ? FrameShape{768, 336, 258048} : FrameShape{896, 432, 387072};
  return cropped ? FrameShape{640, 408, 261120} : FrameShape{1240, 422, 524288};
}

platform::usb::DeviceDescriptor Describe(const ScriptedFramePairDevice::Options& o) {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = kScannerVendorId;
  d.product_id = o.model == Model::kType5 ? kProductType5 : kProductType7;
  d.serial = o.serial;
  d.product = "Scripted frame-pair scanner";
  d.endpoints = {{kFrameEndpoint, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  return d;
}

// The synthetic frame of `width` x `rows` for a contact and a pair.
std::vector<uint8_t> Draw(int width, int rows, size_t bytes, bool finger, uint64_t pair) {
  std::vector<uint8_t> frame(bytes, 0);
  // Moves all drawn pixels by 0, 1 or 2, so neighbouring pairs never have the same mean; pairs 0
  // and 3 look alike.
  const int shift = static_cast<int>(pair % 3);
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = &frame[static_cast<size_t>(y) * width];
    // A finger is one-pixel stripes of 70 and 150, which leave strong edges; an empty sensor is a
    // gentle ramp. The ramp fits a byte even at the far corner of the largest frame: 60 + 77 + 52
    // + 2 = 191.
    for (int x = 0; x < width; ++x)
      row[x] =
          static_cast<uint8_t>(finger ? ((x & 1) ? 150 : 70) + shift : 60 + x / 16 + y / 8 + shift);
  }
  return frame;
}

}  // namespace

// The base class is initialized first, so Describe reads options before they are moved away. The
// body must therefore use options_.
ScriptedFramePairDevice::ScriptedFramePairDevice(Options options, platform::Clock& clock)
    : VendorDevice(Describe(options), clock), options_(std::move(options)) {
  // Room for the two frames of a pair, one from the status and one from the header.
  AddStream(kFrameEndpoint, /*max_frames=*/2);
  const auto done = [](Request& r) { return Reply::Done(r.data.size()); };
  requests()
      .Out(0xC0, Length::Exactly(15), done)
      .Out(0xC1, Length::Exactly(4), done)
      .Out(0xC2, Length::Exactly(1),
           [this](Request& r) {
             flags_ = r.data[0];
             return Reply::Done(1);
           })
      .Out(0xC4, Length::Exactly(1), done)
      .In(0xC5, Length::Between(24, 64),
          [this](Request& r) {
            // Sized to the request, so the short and the long status share this handler; the
            // minimum of 24 covers the bytes set below.
            std::vector<uint8_t> status(r.data.size(), 0);
            status[0] = cc_on_ ? 0 : 0x80;
            status[5] = kWindowX >> 8;
            status[6] = kWindowX & 0xFF;
            status[7] = kWindowY >> 8;
            status[8] = kWindowY & 0xFF;
            return r.Answer(status);
          })
      .Out(0xC9, Length::Exactly(1), done)
      .In(0xCA, Length::Exactly(6),
          [](Request& r) {
            return r.Answer({0, 0, 0x34, 0x12, 0x78, 0x56});
          })
      .Out(0xCC, Length::Exactly(1),
           [this](Request& r) {
             cc_on_ = r.data[0] != 0;
             return Reply::Done(1);
           })
      .In(0xD0, Length::Exactly(1), [](Request& r) { return r.Answer({1}); })
      .Out(0xD1, Length::Exactly(2),
           [this](Request& r) {
             registers_.Set(r.data[0], r.data[1]);
             // The last register of the window switch: smaller frames follow.
             if (options_.model == Model::kType5 && r.data[0] == 5 && r.data[1] == 253)
               cropped_ = true;
             return Reply::Done(2);
           })
      .Out(0xD6, Length::Exactly(4),
           [this](Request& r) {
             if (r.data[0] != 0xAE || r.data[1] != 0) return Reply::Stall();
             // Kept for the data read that follows. That read does not advance it, so reading
             // again without a new record returns the same bytes.
             eeprom_address_ = r.data[2];
             return Reply::Done(4);
           })
      .In(0xD7, Length::Between(1, 32),
          [this](Request& r) {
            // Each byte depends on its address, which exposes a wrong offset: address 48 gives
            // 336, stored as 80. As 7 is odd, 256 consecutive addresses all give different bytes.
            for (size_t i = 0; i < r.data.size(); ++i)
              r.data[i] = static_cast<uint8_t>((eeprom_address_ + i) * 7);
            return Reply::Done(r.data.size());
          })
      .Out(0xD8, Length::Exactly(2),
           [this](Request& r) {
             info_[0] = r.data[0];
             info_[1] = r.data[1];
             return Reply::Done(2);
           })
      .In(0xD9, Length::Exactly(2),
          [this](Request& r) {
            return r.Answer({info_[0], info_[1]});
          })
      .Out(0xDA, Length::Exactly(32),
           [this](Request& r) {
             id_block_.assign(r.data.begin(), r.data.end());
             return Reply::Done(32);
           })
      .In(0xDB, Length::Exactly(32), [this](Request& r) { return r.Answer(id_block_); })
      .In(0xE1, Length::Exactly(6), [this](Request& r) { return Header(r, kHeaderTag); })
      .In(0xE2, Length::Exactly(6), [this](Request& r) { return Status(r); })
      .Out(0xEF, Length::Exactly(1), done);
  if (options_.model == Model::kType5) {
    // The multi-exposure set: a header (and a frame) per request, then an
    // acknowledgement.
    for (uint8_t code : {0xE3, 0xE8, 0xEA, 0xEC})
      requests().In(code, Length::Exactly(6), [this, code](Request& r) { return Header(r, code); });
    for (uint8_t code : {0xE4, 0xE9, 0xEB, 0xEE}) requests().Out(code, Length::Exactly(1), done);
  } else {
    // On type 7 this code is a one-byte read that itself switches to the smaller frames, whereas
    // on type 5 it is a six-byte header, hence the separate branches.
    requests().In(0xEA, Length::Exactly(1), [this](Request& r) {
      cropped_ = true;
      return r.Answer({1});
    });
  }
}

// The last entry holds for all later pairs: {false, true} means empty at pair 0 and a finger from
// pair 1 on. The empty list is handled first because size() - 1 would wrap around.
bool ScriptedFramePairDevice::FingerAt(uint64_t pair) const {
  const auto& f = options_.fingers;
  if (f.empty()) return false;
  return f[std::min<size_t>(pair, f.size() - 1)];
}

// Frozen frames are all drawn as pair 0, so the picture stops changing while the finger still
// follows the script.
void ScriptedFramePairDevice::QueueFrame(bool finger, uint64_t pair) {
  const FrameShape shape = ShapeOf(options_.model, cropped_);
  std::vector<uint8_t> frame =
      Draw(shape.width, shape.rows, shape.bytes, finger, options_.frozen ? 0 : pair);
  stream(kFrameEndpoint)->Push(std::move(frame));
}

Reply ScriptedFramePairDevice::Status(Request& r) {
  // Checked before anything is queued or counted, so with a limit of 3 the pairs 0 to 2 are
  // answered and each later request stalls.
  if (options_.pairs_before_stall && pairs_ >= *options_.pairs_before_stall) return Reply::Stall();
  const bool finger = FingerAt(pairs_);
  QueueFrame(finger, pairs_);
  ++pairs_;
  if (options_.model == Model::kType7)
    return r.Answer({kStatusTag, 0, 0, uint8_t(finger ? 1 : 0), 0, 0});
  // Type 5 has no finger flag in its answer: contact shows as a higher level, sent low byte first,
  // with the second value 20 above it.
  const uint16_t level = kIdleStatus + (finger ? kFingerRise : 0);
  const uint16_t second = level + 20;
  return r.Answer({kStatusTag, 0, uint8_t(level & 0xFF), uint8_t(level >> 8),
                   uint8_t(second & 0xFF), uint8_t(second >> 8)});
}

Reply ScriptedFramePairDevice::Header(Request& r, uint8_t tag) {
  // The N frame shows the pair whose status came last.
  const uint64_t pair = pairs_ == 0 ? 0 : pairs_ - 1;
  // The counter stays as it is, so several headers after one status show the same pair.
  QueueFrame(FingerAt(pair), pair);
  // Differs by request, so mixed-up headers can be told apart: 0xE3 gives 300 + 227 = 527. The tag
  // in the first byte is the one an acknowledgement echoes.
  const uint16_t value = static_cast<uint16_t>(300 + tag);
  return r.Answer({tag, 0, uint8_t(value & 0xFF), uint8_t(value >> 8), 0x22, 0x11});
}

uint64_t ScriptedFramePairDevice::pairs() const {
  return Inspect([&] { return pairs_; });
}
uint8_t ScriptedFramePairDevice::last_flags() const {
  return Inspect([&] { return flags_; });
}

}  // namespace transport::test_support
