/*
 * Plays a HID scanner that takes requests as output reports and answers with a reply report,
 * followed by numbered data packets where an image or template is due. OnOutputReport takes the
 * lock, records the request and passes it down a chain of handlers; some reply themselves, others
 * only fill a payload for HandleRequest to send. A capture trigger without a finger stays pending
 * until PlaceFinger or a preview stop answers it. The private helpers expect mutex_ to be held,
 * and the fault setters arm faults that Reply and SendBlock use up.
 */
#include "sim/type32/net_scanner_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/usb/kit_usb_ids.h"
#include "sim/vendor_device/sensor_noise.h"

namespace sim::type32 {
namespace {

constexpr uint8_t kReplyReport = 1;
constexpr uint8_t kRequestReport = 2;
constexpr uint8_t kDataInReport = 3;
constexpr uint8_t kDataOutReport = 4;
// What remains of a 511-byte report after its 5 header bytes.
constexpr size_t kPacketPayload = 506;

constexpr uint16_t Param(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>((high << 8) | low);
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Longer text is cut at the field; shorter text leaves the payload's zeros behind it. A text that
// fills its field therefore has no terminator.
void PutText(uint8_t* p, const std::string& text, size_t field) {
  std::memcpy(p, text.data(), std::min(text.size(), field));
}

}  // namespace

// The base class reads config before it is moved into config_. noise_slot_ has to read config_,
// since config is moved from by then.
NetScannerDevice::NetScannerDevice(NetScannerConfig config)
    : SimulatedHidDevice({platform::usb::kKitVendorId,
                          config.product_id,
                          config.serial,
                          "Quillon Net Scanner",
                          {0xFF00, 0x01},
                          true,
                          64}),
      config_(std::move(config)),
      noise_slot_("type32", config_.noise_seed) {}

void NetScannerDevice::PlaceFinger(sim::fingerprint::GrayImage print) {
  sim::fingerprint::GrayImage shown =
      print.width() == kImageWidth && print.height() == kImageHeight
          ? std::move(print)
          : sim::fingerprint::Centred<uint8_t>(print, kImageWidth, kImageHeight, 255);
  std::lock_guard lock(mutex_);
  finger_ = std::move(shown);
  // The finger answers a waiting trigger. The image is taken before the reply, so it is ready when
  // the host asks for it, and the reply carries the trigger's own parameter.
  if (pending_capture_) {
    Capture();
    const SeenRequest trigger = *pending_capture_;
    pending_capture_.reset();
    Reply(trigger, 0, Payload{});
  }
}

void NetScannerDevice::LiftFinger() {
  std::lock_guard lock(mutex_);
  finger_.reset();
}

void NetScannerDevice::FreezeSensor(bool frozen) {
  // Freezing repeats the last image read. If none was read yet, the next read is still a fresh one
  // and is repeated from then on.
  std::lock_guard lock(mutex_);
  frozen_ = frozen;
}

void NetScannerDevice::LoseReplies(int count) {
  // Only reply reports are dropped. The request still takes effect, and a data block that follows
  // its reply is still sent.
  std::lock_guard lock(mutex_);
  lose_replies_ = count;
}
void NetScannerDevice::AnswerWithWrongParameter() {
  std::lock_guard lock(mutex_);
  wrong_parameter_ = true;
}
void NetScannerDevice::SendShortReport() {
  std::lock_guard lock(mutex_);
  short_report_ = true;
}
void NetScannerDevice::OmitBlockEndMark() {
  std::lock_guard lock(mutex_);
  omit_end_mark_ = true;
}
void NetScannerDevice::CutNextBlock(int packets) {
  std::lock_guard lock(mutex_);
  cut_packets_ = packets;
}
void NetScannerDevice::OverrunNextBlock(int extra_packets) {
  std::lock_guard lock(mutex_);
  overrun_packets_ = extra_packets;
}

std::vector<SeenRequest> NetScannerDevice::Requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

uint64_t NetScannerDevice::RequestsSeen() const {
  std::lock_guard lock(mutex_);
  return requests_seen_;
}
std::array<uint8_t, 32> NetScannerDevice::Key() const {
  std::lock_guard lock(mutex_);
  return key_;
}
std::vector<uint8_t> NetScannerDevice::ReceivedTemplate() const {
  std::lock_guard lock(mutex_);
  return received_template_;
}
std::vector<std::string> NetScannerDevice::StoredNames() const {
  std::lock_guard lock(mutex_);
  return stored_names_;
}
std::optional<uint16_t> NetScannerDevice::TimeoutSet() const {
  std::lock_guard lock(mutex_);
  return timeout_set_;
}
std::optional<uint8_t> NetScannerDevice::FakeLevelSet() const {
  std::lock_guard lock(mutex_);
  return fake_level_set_;
}
bool NetScannerDevice::CapturePending() const {
  std::lock_guard lock(mutex_);
  return pending_capture_.has_value();
}
void NetScannerDevice::SetVerifyResult(uint32_t value) {
  std::lock_guard lock(mutex_);
  verify_result_ = value;
}
void NetScannerDevice::SetExtractedTemplate(std::vector<uint8_t> bytes, uint8_t quality,
                                            uint16_t type) {
  std::lock_guard lock(mutex_);
  extracted_ = std::move(bytes);
  extracted_quality_ = quality;
  extracted_type_ = type;
}
void NetScannerDevice::SetIpAddress(std::array<uint8_t, 4> ip) {
  std::lock_guard lock(mutex_);
  config_.ip = ip;
}
std::vector<uint8_t> NetScannerDevice::CapturedImage() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

// Gives what the host last saw, noise included, or the plain print when nothing was read yet. The
// inner scope releases the lock before CurrentImage takes it again.
std::vector<uint8_t> NetScannerDevice::LastReadImage() const {
  {
    std::lock_guard lock(mutex_);
    if (!last_read_.empty()) return last_read_;
  }
  return CurrentImage();
}

std::vector<uint8_t> NetScannerDevice::CurrentImage() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> image = finger_ ? finger_->cells() : std::vector<uint8_t>();
  image.resize(kImageBytes, 255);
  return image;
}

std::vector<uint8_t> NetScannerDevice::PreviewImage() {
  // Counts as a real read: unless frozen, it uses up a noise frame and replaces last_read_.
  std::lock_guard lock(mutex_);
  return ReadSensor();
}

uint64_t NetScannerDevice::PreviewStops() const {
  std::lock_guard lock(mutex_);
  return preview_stops_;
}

bool NetScannerDevice::OnOutputReport(uint8_t report_id, std::span<const uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (report_id == kDataOutReport) {
    HandleDataPacket(data);
    return true;
  }
  // A request starts with class, object and a big-endian parameter; byte 4 is not looked at, and
  // arguments begin at byte 5.
  if (report_id != kRequestReport || data.size() < 5) return false;
  SeenRequest r;
  r.request_class = data[0];
  r.object = data[1];
  r.parameter = Param(data[2], data[3]);
  if (data.size() > 5) {
    std::memcpy(r.arguments.data(), data.data() + 5, std::min(r.arguments.size(), data.size() - 5));
  }
  // A stream runs for as long as its owner likes: only the latest are kept.
  if (requests_.size() == kRequestLogCapacity) requests_.pop_front();
  requests_.push_back(r);
  // Unlike requests_, this also counts the entries already dropped.
  ++requests_seen_;
  HandleRequest(r);
  return true;
}

void NetScannerDevice::HandleDataPacket(std::span<const uint8_t> data) {
  if (data.size() < 5 || data[0] != 6) return;
  // Takes no more than the announced length: of 1000 bytes, the first packet brings 506 and the
  // second 494, and its padding is left out. Packet numbers are not checked, so data is joined in
  // order of arrival.
  const size_t room = incoming_length_ > incoming_.size() ? incoming_length_ - incoming_.size() : 0;
  const size_t n = std::min({kPacketPayload, data.size() - 5, room});
  incoming_.insert(incoming_.end(), data.begin() + 5, data.begin() + 5 + static_cast<long>(n));
  // Bit 0x40 marks the last packet; until it comes, ReceivedTemplate keeps giving the template
  // before.
  if (data[2] & 0x40) received_template_ = incoming_;
}

// Echoes the request's class with the top bit set (1 becomes 0x81), its object and its parameter.
// A lost reply returns first, so an armed wrong parameter or short report waits for the next reply
// that is sent. The payload must fit into the 506 bytes after the header.
void NetScannerDevice::Reply(const SeenRequest& request, uint8_t status, const Payload& payload) {
  if (lose_replies_ > 0) {
    --lose_replies_;
    return;
  }
  std::array<uint8_t, 511> report{};
  report[0] = static_cast<uint8_t>(request.request_class | 0x80);
  report[1] = request.object;
  uint16_t parameter = request.parameter;
  if (wrong_parameter_) {
    wrong_parameter_ = false;
    parameter = static_cast<uint16_t>(parameter + 1);
  }
  report[2] = static_cast<uint8_t>(parameter >> 8);
  report[3] = static_cast<uint8_t>(parameter);
  report[4] = status;
  std::memcpy(report.data() + 5, payload.data(), payload.size());
  if (short_report_) {
    short_report_ = false;
    SendInputReport(kReplyReport, std::span<const uint8_t>(report.data(), 16));
    return;
  }
  SendInputReport(kReplyReport, report);
}

void NetScannerDevice::SendBlock(const std::vector<uint8_t>& block) {
  // Rounds up: 64 bytes need one packet, 1000 bytes two, and an empty block sends none unless an
  // overrun is armed.
  const size_t packets = (block.size() + kPacketPayload - 1) / kPacketPayload;
  size_t total = packets + static_cast<size_t>(std::max(overrun_packets_, 0));
  // The cut comes after the overrun, so it wins when both are armed.
  if (cut_packets_ > 0) total = std::min(total, static_cast<size_t>(cut_packets_));
  for (size_t n = 0; n < total; ++n) {
    std::array<uint8_t, 511> packet{};
    packet[0] = 5;
    // The packet number has 14 bits, split over two bytes: packet 300 is sent as 1 and 44. The two
    // bits above stay free for flags.
    packet[2] = static_cast<uint8_t>((n >> 8) & 0x3F);
    packet[3] = static_cast<uint8_t>(n);
    // The mark goes on the last packet actually sent, so a cut block ends early but still looks
    // complete, and an overrun block ends on a packet of zeros.
    if (n + 1 == total && !omit_end_mark_) packet[2] |= 0x40;
    const size_t at = n * kPacketPayload;
    if (at < block.size()) {
      std::memcpy(packet.data() + 5, block.data() + at,
                  std::min(kPacketPayload, block.size() - at));
    }
    SendInputReport(kDataInReport, packet);
  }
  // Each block fault holds for one block only.
  overrun_packets_ = 0;
  cut_packets_ = 0;
  omit_end_mark_ = false;
}

std::vector<uint8_t> NetScannerDevice::ReadSensor() {
  if (frozen_ && !last_read_.empty()) return last_read_;
  std::vector<uint8_t> image = finger_ ? finger_->cells() : std::vector<uint8_t>(kImageBytes, 255);
  image.resize(kImageBytes, 255);
  // The read counter gives each fresh image a noise frame of its own; it advances even when the
  // deviation is 0.
  const vendor_device::SensorNoise noise(config_.noise_seed, images_read_++, noise_slot_.slot());
  if (config_.noise_sigma != 0) {
    for (size_t i = 0; i < image.size(); ++i) {
      const long gray = std::lround(image[i] + config_.noise_sigma * noise.At(i));
      image[i] = static_cast<uint8_t>(std::clamp(gray, 0L, 255L));
    }
  }
  last_read_ = image;
  return image;
}

uint64_t NetScannerDevice::CapturesTaken() const {
  std::lock_guard lock(mutex_);
  return captures_taken_;
}

// The image is kept apart from later reads until an image request fetches it, so a preview in
// between does not change it.
void NetScannerDevice::Capture() {
  ++captures_taken_;
  captured_ = ReadSensor();
  capture_ready_ = true;
}

void NetScannerDevice::HandleRequest(const SeenRequest& r) {
  Payload payload{};
  if (r.request_class == 2 && r.object == 17 && r.parameter == 2) {  // probe
    Reply(r, config_.refuse_probe ? 0xF5 : 0, payload);
    return;
  }
  // These two send their own replies, because a trigger may have to wait and an image needs a
  // block after its reply. The next two only fill the payload, and the reply is sent here.
  if (HandleCapture(r) || HandleImage(r)) return;
  if (HandleSettings(r, payload) || HandleTemplates(r, payload)) {
    Reply(r, 0, payload);
    return;
  }
  Reply(r, 0, payload);  // a request the device takes without a comment
}

bool NetScannerDevice::HandleCapture(const SeenRequest& r) {
  if (r.request_class != 1 || r.object != 1) {
    if (r.request_class == 3 && r.object == 5) {  // ready query
      Payload payload{};
      payload[0] = finger_ ? 1 : 0;
      Reply(r, 0, payload);
      return true;
    }
    return false;
  }
  switch (r.parameter) {
    case 1:  // trigger: the reply waits for the finger
      if (finger_) {
        Capture();
        Reply(r, 0, Payload{});
      } else {
        // Only one trigger is held; a second one takes the place of the first.
        pending_capture_ = r;
      }
      return true;
    case 3:  // preview start
      preview_active_ = true;
      // An image captured earlier but not fetched is given up when a preview starts.
      capture_ready_ = false;
      Reply(r, 0, Payload{});
      return true;
    case 16:  // preview stop; ends a waiting capture first
      preview_active_ = false;
      ++preview_stops_;
      // The waiting trigger is answered before the stop, so the host gets the replies in the order
      // of its requests.
      if (pending_capture_) {
        const SeenRequest trigger = *pending_capture_;
        pending_capture_.reset();
        Reply(trigger, kCaptureAbortedStatus, Payload{});
      }
      Reply(r, 0, Payload{});
      return true;
    // Left to HandleRequest, which answers with status 0 and an empty payload.
    default:
      return false;
  }
}

bool NetScannerDevice::HandleImage(const SeenRequest& r) {
  if (r.request_class != 1 || r.object != 6) return false;
  if (r.parameter == 17 || r.parameter == 19) {
    const bool preview = r.parameter == 19;
    // In a running preview, the first preview request that finds a finger takes the capture and is
    // answered with status 211 and no block. The host then fetches the image with parameter 17,
    // which clears capture_ready_ and lets the preview go on.
    if (preview && preview_active_ && finger_ && !capture_ready_) Capture();
    if (preview && capture_ready_) {
      Reply(r, 211, Payload{});
      return true;
    }
    std::vector<uint8_t> block;
    if (preview) {
      block = ReadSensor();
    } else if (capture_ready_) {
      block = captured_;
      // A captured image is given out once; asking again without a new capture gets
      // kNoImageStatus.
      capture_ready_ = false;
    } else {
      Reply(r, kNoImageStatus, Payload{});
      return true;
    }
    Payload payload{};
    // The reply goes first and tells the host how many bytes the packets after it carry: 64 bytes
    // are written as 0, 0, 0, 64.
    PutBe32(payload.data(), static_cast<uint32_t>(block.size()));
    Reply(r, 0, payload);
    SendBlock(block);
    return true;
  }
  // Only the low byte is compared, so any high byte is accepted.
  if ((r.parameter & 0xFF) == 1) {  // template extraction, parameter (p, 1)
    std::vector<uint8_t> block = extracted_;
    // Without a template set by SetExtractedTemplate, a 64-byte filler keeps the block from being
    // empty.
    if (block.empty()) block.assign(64, 0x5A);
    Payload payload{};
    PutBe32(payload.data(), static_cast<uint32_t>(block.size()));
    payload[4] = extracted_quality_;
    payload[7] = static_cast<uint8_t>(extracted_type_ >> 8);
    payload[8] = static_cast<uint8_t>(extracted_type_);
    Reply(r, 0, payload);
    SendBlock(block);
    return true;
  }
  return false;
}

// Class 3 reads a value into the payload and class 2 writes one. Returning false means nothing
// matched and leaves the payload untouched for the next handler.
bool NetScannerDevice::HandleSettings(const SeenRequest& r, Payload& payload) {
  const uint8_t c = r.request_class;
  const uint8_t o = r.object;
  if (c == 3 && o == 6 && r.parameter == 0) {  // device texts
    PutText(payload.data(), config_.text_a, 16);
    PutText(payload.data() + 16, config_.text_b, 16);
    PutText(payload.data() + 32, config_.text_c, 8);
    PutText(payload.data() + 40, config_.text_d, 8);
    payload[48] = 1;
  } else if (c == 3 && o == 19) {  // firmware version: minor, major
    payload[0] = config_.firmware_minor;
    payload[1] = config_.firmware_major;
  } else if (c == 3 && o == 16) {  // network address
    std::memcpy(payload.data(), config_.ip.data(), 4);
  } else if (c == 3 && o == 7 && r.parameter == 1) {  // capture timeout: the last one set
    const uint16_t timeout = timeout_set_.value_or(config_.capture_timeout_ms);
    payload[0] = static_cast<uint8_t>(timeout >> 8);
    payload[1] = static_cast<uint8_t>(timeout);
  } else if (c == 2 && o == 7 && r.parameter == 1) {
    // High byte first: arguments 0x13 and 0x88 set 5000. It is kept apart from config_, so
    // TimeoutSet can tell whether the host has set one at all.
    timeout_set_ = static_cast<uint16_t>((r.arguments[0] << 8) | r.arguments[1]);
  } else if (c == 2 && o == 7 && r.parameter == 3) {
    fake_level_set_ = r.arguments[0];
  } else if (c == 2 && o == 2 && r.parameter == 0x0101) {  // template key
    std::memcpy(key_.data(), r.arguments.data(), key_.size());
  } else {
    return false;
  }
  return true;
}

bool NetScannerDevice::HandleTemplates(const SeenRequest& r, Payload& payload) {
  if (r.request_class != 1) return false;
  if (r.object == 5) {  // template follows as data packets
    // The length limits what HandleDataPacket takes, so this request has to come before the
    // packets. Clearing drops an unfinished transfer, while a finished template stays readable.
    incoming_length_ = (uint32_t{r.arguments[0]} << 24) | (uint32_t{r.arguments[1]} << 16) |
                       (uint32_t{r.arguments[2]} << 8) | r.arguments[3];
    incoming_.clear();
    return true;
  }
  if (r.object == 33) {  // store under a name
    const char* name = reinterpret_cast<const char*>(r.arguments.data());
    // The name ends at the first zero byte or after 15 characters, so an unterminated one is cut
    // rather than read on.
    stored_names_.emplace_back(name, strnlen(name, 15));
    return true;
  }
  if (r.object == 32 && r.parameter == 0) {  // verification result
    // Firmware 1.0 sends the result low byte first and the others high byte first: a result of 1
    // is 1, 0, 0, 0 or 0, 0, 0, 1.
    const bool old_firmware = config_.firmware_major == 1 && config_.firmware_minor == 0;
    if (old_firmware) {
      for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(verify_result_ >> (8 * i));
    } else {
      PutBe32(payload.data(), verify_result_);
    }
    return true;
  }
  return false;
}

}  // namespace sim::type32
