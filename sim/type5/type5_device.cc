/*
 * Adds the type-5 requests to the shared frame-pair device and builds the EEPROM image,
 * configuration and scene it starts from. The constructor binds request codes to handlers, whose
 * changes to the members show in later replies, frames and State5. Register writes build up a
 * window, which then crops what FrameBytes returns and changes the exposure unit MultiHeader
 * divides by. A multi-exposure frame takes two steps in order: the header request renders and
 * queues it under a new tag, then the acknowledgement must carry that tag.
 */
#include "sim/type5/type5_device.h"

#include <algorithm>

#include "sim/frame_pair/placement_script.h"

namespace sim::type5 {
namespace {

using sim::frame_pair::FramePairScene;
using sim::frame_pair::SceneSettings;
using sim::vendor_device::Length;
using sim::vendor_device::Reply;
using sim::vendor_device::Request;

// First register of the window's four big-endian coordinates.
constexpr uint8_t kWindowFirstRegister = 22;
// One bit per register in the 8-bit window_written_, so the mask is full at 0xFF.
constexpr uint8_t kWindowRegisters = 8;
// Multi-exposure frames: header request, acknowledgement.
constexpr std::array<std::pair<uint8_t, uint8_t>, 4> kMultiRequests = {
    {{0xE3, 0xE4}, {0xE8, 0xE9}, {0xEA, 0xEB}, {0xEC, 0xEE}}};
// Frame numbers of multi-exposure frames, apart from the pairs' 2k, 2k + 1.
constexpr uint64_t kMultiFrameBase = uint64_t{1} << 40;

// Fills four bytes from offset, which must all lie inside the block: value 1024 with byte 32
// becomes 04 00 20 00.
void PutPair(std::vector<uint8_t>& block, size_t offset, SensorSettingsPair p) {
  block[offset] = static_cast<uint8_t>(p.value >> 8);
  block[offset + 1] = static_cast<uint8_t>(p.value);
  block[offset + 2] = p.byte;
  block[offset + 3] = 0;
}

std::shared_ptr<const FramePairScene> MakeScene(sim::fingerprint::Impression print,
                                                const FramePairConfig& config, FingerKind finger) {
  SceneSettings s;
  s.width = kRawWidth;
  s.height = kRawHeight;
  // The union of the host's three detection bands.
  s.bands = {80, 56, 815, 376};
  s.reference_exposure = kNominalExposure;
  s.seed = config.seed;
  // The optics darken the corners; the platen's own shading is slight, and
  // the border outside the bands dims by a fifth only: the sensing area
  // reaches into it, and the host's finished image should show it nearly
  // white, as a real platen's background is.
  s.vignetting = 0.1;
  s.shading = 0.03;
  s.border_light = 0.8;
  if (finger == FingerKind::kFlatFake)
    sim::frame_pair::UseFlatFake(s);
  else
    sim::frame_pair::UseLiveSkin(s);
  // The mapping uses the crop from the same EEPROM image the host reads, so the scene and the host
  // work from the same V and W.
  return std::make_shared<FramePairScene>(
      s, std::move(print), std::make_shared<Type5OutputToRaw>(CropFromEeprom(config.eeprom)));
}

}  // namespace

EepromImage Type5Eeprom(const Type5Calibration& c) {
  // The six pairs fill bytes 4-27 in the EEPROM's order, which is not that of their names; the
  // bytes on either side stay 0.
  std::vector<uint8_t> settings(32, 0);
  PutPair(settings, 4, c.multi);
  PutPair(settings, 8, c.working);
  PutPair(settings, 12, c.fifth);
  PutPair(settings, 16, c.third);
  PutPair(settings, 20, c.fourth);
  PutPair(settings, 24, c.reference);
  std::vector<uint8_t> calibration(32, 0);
  calibration[16] = static_cast<uint8_t>(c.v >> 8);
  calibration[17] = static_cast<uint8_t>(c.v);
  calibration[18] = static_cast<uint8_t>(c.w >> 8);
  calibration[19] = static_cast<uint8_t>(c.w);
  EepromImage image =
      EepromImage::Calibrated({{4, {0x05, 0x00, 0x01, 0x00}}, {48, settings}, {80, calibration}});
  // Comes after the blocks because the records share their range: the module serial at 104 lies
  // within the block at 80-111.
  sim::frame_pair::ProgramModuleRecords(image, "KXT-0001", "KXTM-0001");
  return image;
}

FramePairConfig Type5Config() {
  FramePairConfig c;
  c.product_id = kProductId;
  c.serial = "KXT-0001";
  c.product = "Quillon Treff";
  c.eeprom = Type5Eeprom();
  c.id_block = sim::vendor_device::DeviceIdentity::MakeIdBlock({{0, "KXT-0001"}});
  c.info = {0x05, 0x01};
  c.script = sim::frame_pair::PlacementScript({});
  c.origin_x = 32;
  c.origin_y = 16;
  return c;
}

// The base class is built before any member here, so the scene is made from the options and not
// from crop_ or illumination_. The handlers capture this and run on later requests.
Type5Device::Type5Device(sim::fingerprint::Impression print, Type5Options options,
                         platform::Clock& clock)
    : FramePairDevice(options.config, MakeScene(std::move(print), options.config, options.finger),
                      clock),
      crop_(CropFromEeprom(options.config.eeprom)),
      auto_capture_supported_(options.auto_capture_supported),
      cc_on_(options.cc_on),
      ca_first_(options.ca_first),
      ca_second_(options.ca_second),
      multi_exposures_(options.multi_exposures),
      illumination_(options.finger == FingerKind::kFlatFake ? kFakeIllumination
                                                            : kLiveIllumination),
      status_(options.config.status) {
  AcceptOut(0xC4, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 1) return Reply::Stall();
    c4_started_ = r.data[0] == 0;
    return Reply::Done(1);
  });
  // Both lengths share one handler, which sizes its reply by the request.
  AcceptIn(0xC5, Length::Exactly(24), [this](Request& r) { return Status(r); });
  AcceptIn(0xC5, Length::Exactly(64), [this](Request& r) { return Status(r); });
  // Low byte first, unlike the origin in the 0xC5 status: the defaults 0x0123 and 0x0456 give 00
  // 00 23 01 56 04.
  AcceptIn(0xCA, Length::Exactly(6), [this](Request& r) {
    return r.Answer({0, 0, static_cast<uint8_t>(ca_first_), static_cast<uint8_t>(ca_first_ >> 8),
                     static_cast<uint8_t>(ca_second_), static_cast<uint8_t>(ca_second_ >> 8)});
  });
  AcceptOut(0xCC, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 1) return Reply::Stall();
    cc_on_ = r.data[0] == 1;
    return Reply::Done(1);
  });
  AcceptOut(0xD1, Length::Exactly(2), [this](Request& r) { return WriteRegister(r); });
  // The handlers capture n by value, so each keeps its own frame index after the loop ends.
  for (int n = 0; n < 4; ++n) {
    AcceptIn(kMultiRequests[n].first, Length::Exactly(6),
             [this, n](Request& r) { return MultiHeader(r, n); });
    AcceptOut(kMultiRequests[n].second, Length::Exactly(1),
              [this, n](Request& r) { return MultiAck(r, n); });
  }
}

// Replaces all four entries at once. Frames already queued keep their exposure, since MultiHeader
// renders them when the header is requested.
void Type5Device::SetMultiExposures(const MultiExposures& exposures) {
  Update([&] { multi_exposures_ = exposures; });
}

Type5Device::Type5State Type5Device::State5() const {
  Type5State s;
  // Taken by its own call ahead of Inspect, so while a host streams the common part may be
  // slightly older than the rest.
  s.common = State();
  Inspect([&] {
    s.cc_on = cc_on_;
    s.c4_started = c4_started_;
    s.multi_frames = multi_frames_;
    s.register_writes = registers_.Log();
  });
  return s;
}

Reply Type5Device::Status(Request& r) const {
  // The registered lengths are 24 and 64, so the indexes up to 8 are in range. With the default
  // options and origin (32, 16) the reply starts 80 00 00 00 00 00 20 00 10.
  std::vector<uint8_t> status(r.data.size(), 0);
  status[0] = cc_on_ ? 0x00 : 0x80;
  status[1] = auto_capture_supported_ ? 0 : 1;
  status[5] = static_cast<uint8_t>(origin_x() >> 8);
  status[6] = static_cast<uint8_t>(origin_x());
  status[7] = static_cast<uint8_t>(origin_y() >> 8);
  status[8] = static_cast<uint8_t>(origin_y());
  return r.Answer(status);
}

Reply Type5Device::WriteRegister(const Request& r) {
  const uint8_t reg = r.data[0];
  // A register the file refuses stalls here, before it can count towards the window.
  if (!registers_.Set(reg, r.data[1])) return Reply::Stall();
  if (reg >= kWindowFirstRegister && reg < kWindowFirstRegister + kWindowRegisters)
    window_written_ |= static_cast<uint8_t>(1u << (reg - kWindowFirstRegister));
  // The mask is not cleared, so after the first eight writes every further one is judged at once
  // against the values already stored.
  if (window_written_ == 0xFF) {
    // The window registers carry sensor coordinates: the origin plus the
    // frame's first and last column and row.
    const auto at = [&](int first) {
      return static_cast<int>(registers_.GetBigEndian(static_cast<uint16_t>(first), 2));
    };
    // Signed arithmetic lets a coordinate below the origin turn negative and fail the check. With
    // origin (32, 16), columns 96-863 and rows 64-399 become 64-831 and 48-383, which is 768 x
    // 336.
    const int left = at(22) - origin_x(), top = at(24) - origin_y();
    const int right = at(26) - origin_x(), bottom = at(28) - origin_y();
    // Coordinates that are out of order or outside the raw frame leave the earlier window in
    // force, and the write still succeeds.
    if (left >= 0 && top >= 0 && left <= right && top <= bottom && right < kRawWidth &&
        bottom < kRawHeight) {
      cropped_ = true;
      window_left_ = left, window_top_ = top, window_right_ = right, window_bottom_ = bottom;
    }
  }
  return Reply::Done(2);
}

std::vector<uint8_t> Type5Device::FrameBytes(std::vector<uint8_t> full) const {
  if (!cropped_) return full;
  // Both edges belong to the window, hence the 1: columns 64-831 are 768 wide. The checks in
  // WriteRegister keep every row copied below inside the full frame.
  const int w = window_right_ - window_left_ + 1;
  std::vector<uint8_t> window;
  window.reserve(static_cast<size_t>(w) * (window_bottom_ - window_top_ + 1));
  for (int y = window_top_; y <= window_bottom_; ++y) {
    const auto row = full.begin() + static_cast<ptrdiff_t>(y) * kRawWidth + window_left_;
    window.insert(window.end(), row, row + w);
  }
  return window;
}

Reply Type5Device::MultiHeader(Request& r, int n) {
  const double unit = ExposureUnit();
  const double host = settings() ? (*settings())[1].value : kNominalExposure;
  // A scripted exposure replaces the host's value and the share together. Otherwise, with a host
  // value of 420, live frame 3 gets 420 * 0.38 = 159.6, which in the cropped window is divided by
  // 0.666 to about 239.6.
  const double exposure = multi_exposures_[n].value_or(host * illumination_[n]);
  sim::vendor_device::FrameConditions c;
  // Read once and used for both the image and the status below, so the two agree on the finger.
  c.finger = source().UpcomingFinger();
  c.exposure = exposure / unit;
  c.frame_number = kMultiFrameBase + multi_frames_++;
  c.noise_slot = noise_slot();
  const uint8_t tag = NextTag();
  // A repeated header replaces the tag, so the acknowledgement is checked against the latest one
  // for this frame.
  multi_tags_[n] = tag;
  QueueFrame(scene_ref().Render(c), kNFrame + 1 + n);
  // The header repeats the status of the finger now on the sensor.
  sim::vendor_device::PairFrame header;
  // The fraction is cut off. With an idle level of 400 and a rise of 150, a contact of 0.5 gives
  // 475.
  header.status_first =
      static_cast<uint16_t>(status_.idle_first + status_.rise_first * c.finger.contact);
  header.status_second =
      static_cast<uint16_t>(status_.idle_second + status_.rise_second * c.finger.contact);
  return r.Answer(header.Header(tag));
}

Reply Type5Device::MultiAck(const Request& r, int n) {
  // Stalls when frame n has had no header yet, a test that must come before the tag is read. The
  // tag stays stored, so repeating a matching acknowledgement succeeds again.
  if (!multi_tags_[n] || !TagMatches(r.data[0], *multi_tags_[n])) return Reply::Stall();
  return Reply::Done(1);
}

}  // namespace sim::type5
