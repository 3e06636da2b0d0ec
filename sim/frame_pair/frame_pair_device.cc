/*
 * Plays a USB scanner that answers vendor control requests and sends image frames on one bulk
 * endpoint. The constructor ties request numbers to handlers. A frame request runs through
 * FrameHeader, which sets the exposures, takes the next frame from source_, queues its pixels for
 * the bulk endpoint and answers with a short tagged header; the tag is kept for the
 * acknowledgement. Settings, EEPROM address and lock state carry over between requests, and calls
 * such as PlaceFinger and FailRequest change the device's state through Update.
 */
#include "sim/frame_pair/frame_pair_device.h"

#include <algorithm>

#include "sim/fingerprint/pressed_print.h"
#include "sim/frame_pair/placement_script.h"

namespace sim::frame_pair {
namespace {

using platform::usb::DeviceDescriptor;

DeviceDescriptor Describe(const FramePairConfig& c) {
  DeviceDescriptor d;
  d.vendor_id = c.vendor_id;
  d.product_id = c.product_id;
  d.serial = c.serial;
  d.product = c.product;
  d.endpoints = {{FramePairDevice::kFrameEndpoint, platform::usb::EndpointType::kBulk, 512}};
  d.binding = c.binding.value_or(platform::usb::DriverBinding::kWinUsb);
  return d;
}

// Needs at least two bytes; the 0xC1 handler slices them from a request whose length is fixed at
// 4. {0x02, 0x62} gives 0x0262 = 610.
uint16_t BigEndian(std::span<const uint8_t> b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }

}  // namespace

DeviceInfoBlock MakeDeviceInfoBlock(std::string_view date, std::string_view time,
                                    std::string_view name, std::string_view version) {
  DeviceInfoBlock block{};
  const auto put = [&](size_t offset, size_t end, std::string_view text) {
    // Keeps one byte of each field free, and the block starts zeroed, so every text ends in a
    // zero. The name field, bytes 21 to 28, holds at most 7 characters; longer text is cut.
    std::copy_n(text.begin(), std::min(text.size(), end - offset - 1), block.begin() + offset);
  };
  put(0, 12, date);
  put(12, 21, time);
  put(21, 29, name);
  put(29, 35, version);
  return block;
}

// Writes the records at fixed addresses. Serials take 32 bytes, of which at most 31 are text, so a
// zero always ends them.
void ProgramModuleRecords(EepromImage& eeprom, std::string_view dku_serial,
                          std::string_view module_serial) {
  const auto text = [](std::string_view t) {
    std::vector<uint8_t> field(32, 0);
    std::copy_n(t.begin(), std::min<size_t>(t.size(), 31), field.begin());
    return field;
  };
  const auto be = [](uint32_t v, int bytes) {
    std::vector<uint8_t> out;
    // Most significant byte first: 512 in two bytes is {0x02, 0x00}, and 70000 in four is {0x00,
    // 0x01, 0x11, 0x70}.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
  };
  const std::vector<uint8_t> cid{'Q', '1'}, date{20, 25, 11, 3}, flag{1, 0};
  eeprom.Program(10, cid);
  eeprom.Program(12, date);
  eeprom.Program(16, text(dku_serial));
  eeprom.Program(80, flag);
  eeprom.Program(84, be(512, 2));
  eeprom.Program(86, be(498, 2));
  eeprom.Program(88, be(70000, 4));
  eeprom.Program(92, be(69000, 4));
  eeprom.Program(104, text(module_serial));
}

FramePairConfig ForDiagnosis(FramePairConfig config) {
  config.binding = platform::usb::DriverBinding::kCyUsb;
  return config;
}

// The scene must not be null: its settings give the noise seed and the nominal exposure. The
// initialisers read scene_ because the parameter has been moved from, so scene_ has to be declared
// before the members that use it.
FramePairDevice::FramePairDevice(const FramePairConfig& config,
                                 std::shared_ptr<const FramePairScene> scene,
                                 platform::Clock& clock)
    : VendorDevice(Describe(config), clock),
      scene_(std::move(scene)),
      noise_slot_("frame_pair/" + std::to_string(config.product_id), scene_->settings().seed),
      source_(scene_, config.script, config.status, config.seed),
      eeprom_(config.eeprom),
      identity_(config.id_block, config.info, /*guarded=*/true),
      speed_(config.speed),
      origin_x_(config.origin_x),
      origin_y_(config.origin_y),
      info_block_(config.info_block) {
  // Until the host sends settings the sensor runs at its nominal exposure.
  const double nominal = scene_->settings().reference_exposure;
  source_.SetExposures(nominal, nominal);
  source_.SetNoiseSlot(&noise_slot_);
  AddStream(kFrameEndpoint, /*max_frames=*/1);

  AcceptOut(0xC0, Length::Exactly(sim::vendor_device::kSensorSettingsSize),
            [this](Request& r) { return Settings(r); });
  AcceptOut(0xC1, Length::Exactly(4), [this](Request& r) {
    origin_x_ = BigEndian(r.data.subspan(0, 2));
    origin_y_ = BigEndian(r.data.subspan(2, 2));
    return Reply::Done(4);
  });
  AcceptOut(0xC2, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 0x1F) return Reply::Stall();  // five flags only
    flags_ = r.data[0];
    return Reply::Done(1);
  });
  // 1 unlocks the identity and 0 locks it; any other value stalls and leaves the lock as it was.
  AcceptOut(0xC9, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 1) return Reply::Stall();
    identity_.SetUnlocked(r.data[0] == 1);
    return Reply::Done(1);
  });
  AcceptIn(0xD0, Length::Exactly(1), [this](Request& r) { return r.Answer({speed_}); });
  // Four header bytes, alone to set up a read or followed by up to one page of data to write.
  AcceptOut(0xD6, Length::Between(4, 4 + EepromImage::kPageSize),
            [this](Request& r) { return EepromSetUp(r); });
  AcceptIn(0xD7, Length::Between(1, EepromImage::kPageSize),
           [this](Request& r) { return EepromRead(r); });
  AcceptOut(0xD8, Length::Exactly(2), [this](Request& r) {
    return identity_.WriteInfo(r.data) ? Reply::Done(2) : Reply::Stall();
  });
  AcceptIn(0xD9, Length::Exactly(2), [this](Request& r) { return r.Answer(identity_.info()); });
  AcceptOut(0xDA, Length::Exactly(DeviceIdentity::kIdBlockSize), [this](Request& r) {
    return identity_.WriteIdBlock(r.data) ? Reply::Done(r.data.size()) : Reply::Stall();
  });
  AcceptIn(0xDB, Length::Exactly(DeviceIdentity::kIdBlockSize),
           [this](Request& r) { return r.Answer(identity_.id_block()); });
  AcceptIn(0xE2, Length::Exactly(6), [this](Request& r) { return FrameHeader(r, true); });
  AcceptIn(0xE1, Length::Exactly(6), [this](Request& r) { return FrameHeader(r, false); });
  // Stalls until a first frame header has gone out, since there is no tag to compare with before
  // that.
  AcceptOut(0xEF, Length::Exactly(1), [this](Request& r) {
    if (!last_tag_ || !AcknowledgementAccepted(r.data[0], *last_tag_)) return Reply::Stall();
    return Reply::Done(1);
  });
  // The diagnosis program's own requests.
  AcceptIn(0xD1, Length::Exactly(1), [this](Request& r) { return r.Answer({speed_}); });
  // Shares its number with the frame request above; only the direction tells them apart.
  AcceptOut(0xE1, Length::Exactly(1), [this](Request& r) {
    speed_echo_ = r.data[0];
    return Reply::Done(1);
  });
  AcceptIn(0xC6, Length::Exactly(kDeviceInfoBlockSize),
           [this](Request& r) { return r.Answer(info_block_); });
}

FramePairDevice& FramePairDevice::AcceptOut(uint8_t request, Length length,
                                            std::function<Reply(Request&)> handler) {
  // The failure check runs before the handler, so a forced stall leaves the handler's state
  // untouched.
  requests().Out(request, length, [this, request, handler = std::move(handler)](Request& r) {
    return FailsNow(request) ? Reply::Stall() : handler(r);
  });
  return *this;
}

FramePairDevice& FramePairDevice::AcceptIn(uint8_t request, Length length,
                                           std::function<Reply(Request&)> handler) {
  requests().In(request, length, [this, request, handler = std::move(handler)](Request& r) {
    return FailsNow(request) ? Reply::Stall() : handler(r);
  });
  return *this;
}

void FramePairDevice::SetScript(PresenceScript script) {
  Update([&] { source_.Restart(std::move(script)); });
}

void FramePairDevice::PlaceFinger(std::optional<sim::fingerprint::Impression> print) {
  // The new scene is built outside the device lock: it maps every raw pixel.
  std::shared_ptr<const FramePairScene> scene;
  // A print from outside comes in its scanner's gray range; this sensor
  // shows a pressed finger's ridges at its own contrast.
  if (print) {
    // Copying the shared pointer keeps the present scene alive while the new one is built, even if
    // another call replaces scene_ meanwhile.
    const std::shared_ptr<const FramePairScene> shown = Inspect([&] { return scene_; });
    scene = shown->WithImpression(sim::fingerprint::PressedOnPlaten(std::move(*print)));
  }
  // Scene, renderer and script change in one update, so no request sees a new scene with an old
  // script. Without a print the scene stays and only the script changes.
  Update([&] {
    if (scene) {
      scene_ = scene;
      source_.SetRenderer(scene_);
      source_.Restart(PlacementScript({}));
    } else {
      source_.Restart(EmptyScript());
    }
  });
}

// Returns false for any other kind of device, and the print is then dropped.
bool PlaceFramePairFinger(platform::usb::VirtualDevice& device,
                          std::optional<sim::fingerprint::Impression> print) {
  auto* frame_pair = dynamic_cast<FramePairDevice*>(&device);
  if (frame_pair == nullptr) return false;
  frame_pair->PlaceFinger(std::move(print));
  return true;
}

// An empty level ends the effect. The level is applied as a frame is queued, so a frame already
// waiting keeps its pixels.
void FramePairDevice::SetStuckSensor(std::optional<uint8_t> level) {
  Update([&] { stuck_level_ = level; });
}

// Replaces an earlier plan for the same request. With skip 2 and times 1 the first two requests
// pass, the third stalls and later ones pass. A negative times stalls every request after the
// skipped ones; 0 stalls none.
void FramePairDevice::FailRequest(uint8_t request, int skip, int times) {
  Update([&] { failures_[request] = {std::max(skip, 0), times}; });
}

FramePairState FramePairDevice::State() const {
  // Everything is copied within one Inspect call, so the fields belong to the same moment.
  return Inspect([&] {
    FramePairState s;
    s.settings = settings_;
    s.flags = flags_;
    s.origin_x = origin_x_;
    s.origin_y = origin_y_;
    s.pairs = source_.pairs_started();
    s.frames_sent = frames_sent_;
    s.ef_mismatches = ef_mismatches_;
    s.cropped = Cropped();
    s.id_block = identity_.id_block();
    s.info = identity_.info();
    s.speed_echo = speed_echo_;
    return s;
  });
}

std::vector<uint8_t> FramePairDevice::EepromBytes(uint16_t address, size_t count) const {
  return Inspect([&] { return eeprom_.Read(address, count); });
}

// Plans are keyed by number alone, so one for 0xE1 counts both the N-frame header and the
// diagnosis program's write. Each call uses up a skip or a failure, so it must run once per
// request.
bool FramePairDevice::FailsNow(uint8_t request) {
  auto it = failures_.find(request);
  if (it == failures_.end()) return false;
  Failure& f = it->second;
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  if (f.times == 0) return false;
  if (f.times > 0) --f.times;
  return true;
}

uint8_t FramePairDevice::NextTag() {
  // 254 gives 255, and 255 gives 255 % 255 + 1 = 1.
  tag_ = static_cast<uint8_t>(tag_ % 255 + 1);  // 1..255, never 0
  last_tag_ = tag_;
  return tag_;
}

bool FramePairDevice::TagMatches(uint8_t byte, uint8_t tag) {
  if (byte == tag) return true;
  ++ef_mismatches_;
  return false;
}

void FramePairDevice::QueueFrame(std::vector<uint8_t> full, int kind) {
  sim::vendor_device::BulkStream* s = stream(kFrameEndpoint);
  s->Clear();  // the frame of a header the host gave up on is gone
  if (stuck_level_) std::fill(full.begin(), full.end(), *stuck_level_);
  s->Push(FrameBytes(std::move(full)), kind);
  // Counts frames queued, whether or not the host collects them.
  ++frames_sent_;
}

// Entry 0 of the settings is the reference exposure and entry 1 the working one. Dividing by the
// unit turns host values into the scene's scale; a zero entry becomes nominal * unit, which the
// division brings back to nominal.
void FramePairDevice::ApplyExposures() {
  const double unit = ExposureUnit();
  const double nominal = scene_->settings().reference_exposure;
  // The firmware keeps its own exposure where the host leaves a setting 0
  // (the diagnosis program sends only the entries its model calibrates).
  const auto value_or_nominal = [&](int k) {
    if (!settings_) return nominal;
    const double value = (*settings_)[k].value;
    return value != 0 ? value : nominal * unit;
  };
  const double reference = value_or_nominal(0);
  const double working = value_or_nominal(1);
  if (LightsByOrder()) {
    // The first header after new settings is lit with the reference exposure and later ones with
    // the working exposure, whichever frame is asked for.
    const double lit = headers_since_settings_ == 0 ? reference : working;
    source_.SetExposures(lit / unit, lit / unit);
    return;
  }
  source_.SetExposures(working / unit, reference / unit);
}

Reply FramePairDevice::Settings(const Request& r) {
  settings_ = sim::vendor_device::DecodeSensorSettings(r.data);
  if (!settings_) return Reply::Stall();
  headers_since_settings_ = 0;
  ApplyExposures();
  return Reply::Done(r.data.size());
}

Reply FramePairDevice::EepromSetUp(const Request& r) {
  // {0xAE, address high, low, n}: n bytes for the next 0xD7; with n bytes
  // after it, a page write (the kit only reads; the diagnosis program also
  // writes).
  const auto record = EepromImage::ParseRecord(r.data);
  if (!record) return Reply::Stall();
  if (!record->data.empty()) {
    eeprom_.Write(record->address, record->data);
    // A write cancels a pending read setup, so 0xD7 stalls until a new address is sent.
    eeprom_armed_ = false;
    return Reply::Done(r.data.size());
  }
  eeprom_address_ = record->address;
  eeprom_count_ = record->count;
  eeprom_armed_ = true;
  return Reply::Done(4);
}

Reply FramePairDevice::EepromRead(Request& r) {
  // The length must equal the count set by 0xD6. The setup stays armed and the address does not
  // advance, so repeating the request reads the same place again.
  if (!eeprom_armed_ || r.data.size() != eeprom_count_) return Reply::Stall();
  eeprom_.Read(eeprom_address_, r.data);
  return Reply::Done(r.data.size());
}

Reply FramePairDevice::FrameHeader(Request& r, bool a_frame) {
  // Must come before the count goes up: ApplyExposures recognises the first header after new
  // settings by a count of 0.
  ApplyExposures();
  ++headers_since_settings_;
  PairFrame frame = a_frame ? source_.NextA() : source_.NextN();
  const uint8_t tag = NextTag();
  // Built before the next line moves the pixels out of the frame.
  const std::array<uint8_t, 6> answer = a_frame ? StatusAnswer(frame, tag) : frame.Header(tag);
  QueueFrame(std::move(frame.pixels), a_frame ? kAFrame : kNFrame);
  return r.Answer(answer);
}

}  // namespace sim::frame_pair
