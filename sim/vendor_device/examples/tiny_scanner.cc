/*
 * Wires the kit's parts into one device: the constructor presets the registers, prepares the
 * renderer and the bulk stream, and registers a handler for each request. A frame request combines
 * the sensor state, script, exposure registers and frame counter into a rendered image with a
 * trailer, then queues it for bulk reads. EEPROM access takes two steps, because a record request
 * stores the address that a later read request uses.
 */
#include "sim/vendor_device/examples/tiny_scanner.h"

#include "sim/vendor_device/frame_trailer.h"
#include "sim/vendor_device/output_to_raw.h"

namespace sim::vendor_device::examples {
namespace {

DeviceDescriptor Describe(const TinyScanner::Options& o) {
  DeviceDescriptor d;
  d.vendor_id = o.vendor_id;
  d.product_id = o.product_id;
  d.serial = o.serial;
  d.product = "Tiny Scanner";
  d.endpoints = {{TinyScanner::kFrameEndpoint, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  return d;
}

}  // namespace

// Only the EEPROM image and the script are moved out of options, so the serial and seed can still
// be used in the other initializers and the body.
TinyScanner::TinyScanner(sim::fingerprint::Impression print, Options options)
    : VendorDevice(Describe(options)),
      eeprom_(std::move(options.eeprom)),
      identity_(DeviceIdentity::MakeIdBlock({{0, options.serial}, {16, "TINY1"}}), {0x01, 0x20},
                /*guarded=*/false),
      script_(std::move(options.script)) {
  // The exposure the firmware starts with.
  registers_.Preset({{0x25, 0x03}, {0x26, 0x0D}, {0x27, 0x40}});  // 200000
  // The pipeline crops the centre of the raw frame.
  auto crop =
      std::make_shared<AffineOutputToRaw>(kImageWidth, kImageHeight, Point{1, 1}, Point{28, 16});
  SensorResponse response = SensorResponse::RidgesDark();
  response.reference_exposure = kReferenceExposure;
  renderer_ = std::make_shared<PrintRenderer>(std::move(print), crop, kRawWidth, kRawHeight,
                                              response, options.seed);
  AddStream(kFrameEndpoint, /*max_frames=*/2);

  // The 0xD8 range of 4 to 36 bytes covers a bare record header up to a header with a full page;
  // ParseRecord then checks that the count agrees with the data.
  requests()
      .Out(0xC2, Length::Exactly(1),
           [this](Request& r) {
             sensor_on_ = r.data[0] != 0;
             return Reply::Done(1);
           })
      .Out(0xC3, Length::Exactly(2),
           [this](Request& r) {
             return registers_.Set(r.data[0], r.data[1]) ? Reply::Done(2) : Reply::Stall();
           })
      .Out(0xC6, Length::Exactly(1), [this](Request& r) { return TakeFrame(r.now); })
      .In(0xC7, Length::Exactly(2), [this](Request& r) { return r.Answer(identity_.info()); })
      .In(0xC9, Length::Exactly(32), [this](Request& r) { return r.Answer(identity_.id_block()); })
      .Out(0xD8, Length::Between(4, 4 + EepromImage::kPageSize),
           [this](Request& r) { return EepromRecord(r.data); })
      .In(0xD9, Length::Between(1, EepromImage::kPageSize), [this](Request& r) {
        // The stored address does not advance, so repeating this request without a new record
        // reads from the same place.
        eeprom_.Read(eeprom_address_, r.data);
        return Reply::Done(r.data.size());
      });
}

TinyScanner::TinyScanner(sim::fingerprint::Impression print, Options options, platform::Clock&)
    : TinyScanner(std::move(print), std::move(options)) {}

// The trailer, script lookup and renderer all use the counter's value from before the increment,
// so the first frame is number 0. With the sensor off a frame is still queued, but its trailer
// carries kSensorError instead of the configured status.
Reply TinyScanner::TakeFrame(platform::Millis) {
  FrameTrailer trailer;
  trailer.counter = frame_counter_;
  trailer.status = sensor_on_ ? trailer_status_ : FrameTrailer::kSensorError;
  FrameConditions conditions;
  conditions.finger = script_.At(frame_counter_);
  // Exposure is sampled at this point, so a later register write affects later frames and not
  // those already queued.
  conditions.exposure = registers_.GetBigEndian(0x25, 3);
  conditions.frame_number = frame_counter_;
  ++frame_counter_;
  stream(kFrameEndpoint)->Push(AppendTrailer(renderer_->Render(conditions), trailer));
  return Reply::Done(1);
}

// A malformed record stalls and leaves the stored address unchanged. A write record sets it too,
// so a read straight after a write starts at the address just written.
Reply TinyScanner::EepromRecord(std::span<const uint8_t> bytes) {
  const auto record = EepromImage::ParseRecord(bytes);
  if (!record) return Reply::Stall();
  eeprom_address_ = record->address;  // a following 0xD9 reads from here
  if (!record->data.empty()) eeprom_.Write(record->address, record->data);
  return Reply::Done(bytes.size());
}

void TinyScanner::SetScript(PresenceScript script) {
  Update([&] {
    script_ = std::move(script);
    // The script is indexed by this counter, so resetting it starts the new script at frame 0. It
    // also restarts frames_taken() and the number in the trailers.
    frame_counter_ = 0;
  });
}

void TinyScanner::SetTrailerStatus(uint8_t status) {
  Update([&] { trailer_status_ = status; });
}

uint32_t TinyScanner::frames_taken() const {
  return Inspect([&] { return frame_counter_; });
}

uint32_t TinyScanner::exposure() const {
  return Inspect([&] { return registers_.GetBigEndian(0x25, 3); });
}

}  // namespace sim::vendor_device::examples
