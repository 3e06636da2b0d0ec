/*
 * Simulates a USB camera fingerprint module in three personalities behind one vendor device. The
 * constructor picks descriptor, EEPROM, geometry and light response by type, builds one renderer
 * per print and registers the control requests which that type answers. Those requests change
 * registers, window and sensor state; ProduceFrame reads that state, renders the next camera
 * frame, adds its trailer and pushes both to the type's bulk pipes. Script position, session and
 * finger contact carry over from frame to frame, so SwitchSensor, SetScript and PlaceFinger each
 * decide how much of them starts again. The setters work inside Update and the readers inside
 * Inspect, and renderers are prepared before Update is entered because making one takes longer
 * than a frame.
 */
#include "sim/camera_module/camera_module_device.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/kit_usb_ids.h"
#include "sim/camera_module/camera_module_geometry.h"
#include "sim/fingerprint/pressed_print.h"

namespace sim::camera_module {

using sim::vendor_device::AffineOutputToRaw;
using sim::vendor_device::BulkStream;
using sim::vendor_device::DeviceIdentity;
using sim::vendor_device::FrameConditions;
using sim::vendor_device::FrameTrailer;
using sim::vendor_device::Length;
using sim::vendor_device::PrintRenderer;
using sim::vendor_device::Reply;
using sim::vendor_device::Request;
using sim::vendor_device::SensorResponse;

namespace {

constexpr size_t kFrameBytes = size_t{kFrameWidth} * kFrameHeight;
constexpr uint8_t kMarkRegister = 119;
// Light references: at these register values the scene has light 1.
// Type 2: the host sets 380000 on a high-speed link and 100000 on a
// full-speed one, whose slower frames give each unit more light.
constexpr double kType2Exposure = 380000;
constexpr double kType2FullSpeedExposure = 100000;
constexpr double kType3Exposure = 200;
// The power-up values, 190 in register 4 and 60 in register 219, therefore give light 1 exactly.
constexpr double kType4Exposure = 190;
constexpr double kType4Gain = 60;
// Where the print lies in successive capture sessions: shifts of about half
// a ridge period across most ridge directions, so consecutive captures do
// not correlate.
constexpr Point kSessionOffsets[] = {{0, 0}, {4, 4}};

// The shape of one row as sent: its full length and the offset of the first picture pixel.
// first_pixel + kFrameWidth must not exceed row_bytes, or the copy in ProduceFrame runs into the
// next row and, on the last one, past the buffer.
struct Layout {
  int row_bytes;
  int first_pixel;
};

Layout LayoutOf(ModuleType type) {
  switch (type) {
    case ModuleType::kType3:
      return {784, 72};
    case ModuleType::kType4:
      return {656, 11};
    case ModuleType::kType2:
      break;
  }
  return {kFrameWidth, 0};
}

uint16_t ProductOf(ModuleType type) {
  switch (type) {
    case ModuleType::kType2:
      return platform::usb::kKitProductType2;
    case ModuleType::kType3:
      return platform::usb::kKitProductType3;
    case ModuleType::kType4:
      return platform::usb::kKitProductType4;
  }
  return 0;
}

// The binding is settled in steps and the last one wins: the type's default, then EZ-USB, then an
// explicit binding from the options.
platform::usb::DeviceDescriptor Describe(const CameraModuleOptions& o) {
  using platform::usb::EndpointType;
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = ProductOf(o.type);
  d.serial = o.serial;
  switch (o.type) {
    case ModuleType::kType2:
      d.product = "Velmora Tq2";
      d.endpoints = {{0x02, EndpointType::kBulk, 512},
                     {kType2FirstPipe, EndpointType::kBulk, 512},
                     {kType2SecondPipe, EndpointType::kBulk, 512}};
      d.binding = platform::usb::DriverBinding::kCyUsb;
      break;
    case ModuleType::kType3:
      d.product = "Quillon Oxel";
      d.endpoints = {{kPollEndpoint, EndpointType::kBulk, 512},
                     {kFrameEndpoint, EndpointType::kBulk, 512}};
      d.binding = platform::usb::DriverBinding::kWinUsb;
      break;
    case ModuleType::kType4:
      d.product = "Velmora Tq4";
      d.endpoints = {{kFrameEndpoint, EndpointType::kBulk, 512}};
      d.binding = platform::usb::DriverBinding::kWinUsb;
      break;
  }
  if (o.ezusb) d.binding = platform::usb::DriverBinding::kEzUsb;
  if (o.binding) d.binding = *o.binding;
  // Has to follow the binding's choice, because only a type-4 module that ends up on CyUsb lists
  // the poll endpoint, ahead of its frame endpoint.
  if (o.type == ModuleType::kType4 && d.binding == platform::usb::DriverBinding::kCyUsb) {
    d.endpoints.insert(d.endpoints.begin(), {kPollEndpoint, EndpointType::kBulk, 512});
  }
  return d;
}

EepromImage DefaultEeprom(ModuleType type) {
  if (type == ModuleType::kType4) return Type4Eeprom();
  if (type == ModuleType::kType3) return Type3Eeprom();
  return EepromImage::Blank();
}

// Chooses the geometry that the renderers share. One given in the options wins; otherwise it
// follows the type and, for types 3 and 4, the calibration held in the EEPROM. It is asked once,
// at construction, so a later EEPROM write does not move the picture.
std::shared_ptr<const OutputToRaw> DefaultGeometry(const CameraModuleOptions& o,
                                                   const EepromImage& eeprom) {
  if (o.geometry) return o.geometry;
  switch (o.type) {
    case ModuleType::kType2:
      return std::make_shared<Type2Geometry>(o.model_text == "VuZ400E");
    case ModuleType::kType4: {
      // The model uses its calibrated correction when bytes 0 and 1 read 17, 5.
      if (eeprom.At(0) == 17 && eeprom.At(1) == 5) {
        // High byte first, then halved and rounded up: bytes 0x01, 0x2D give 301, and (301 + 1) /
        // 2 = 151.
        const int v1 = (eeprom.At(10) << 8) | eeprom.At(11);
        return std::make_shared<Type4Geometry>((v1 + 1) / 2);
      }
      return std::make_shared<Type4Geometry>(std::nullopt);
    }
    case ModuleType::kType3: {
      // The calibration points of the record at 40 when it holds a
      // plausible picture, else the model's defaults.
      Type3OpticsSettings settings = Type3OpticsSettingsOfFirstGeneration();
      Type3CalibrationPoints points{};
      // Low byte first, from bytes 40 to 55. The default record of Type3Eeprom passes the test
      // below: 540 - 110 = 430 lies between 0 and 640, 413 is above 38, and 413 is below 480.
      for (int k = 0; k < 8; ++k) points[k] = eeprom.At(40 + 2 * k) | (eeprom.At(41 + 2 * k) << 8);
      if (points[2] > points[0] && points[2] - points[0] < 640 && points[5] > points[1] &&
          points[7] < 480) {
        settings.points = points;
      }
      return Type3Geometry(settings);
    }
  }
  return std::make_shared<AffineOutputToRaw>(260, 340, Point{1, 1}, Point{190, 70});
}

// Inverted light: an empty platen is dark and ridges in contact are bright,
// so the pipelines' inversion gives dark ridges on a light field.
SensorResponse InvertedResponse() { return {4, 12, 200, 1, 2}; }

// The type-3 prism: a bright platen and dark ridges at unit exposure,
// which the model's register exposure of 200 reaches.
SensorResponse Type3Response() { return {4, 210, 50, 1, 2}; }

// How a personality's camera sees the platen: type 3 bright with dark
// ridges, the others inverted.
SensorResponse ResponseOf(ModuleType type) {
  return type == ModuleType::kType3 ? Type3Response() : InvertedResponse();
}

}  // namespace

CameraModuleOptions Type2Options() {
  CameraModuleOptions o;
  o.type = ModuleType::kType2;
  o.serial = "TQ2-0001";
  return o;
}

CameraModuleOptions Type3Options() {
  CameraModuleOptions o;
  o.type = ModuleType::kType3;
  o.serial = "TQ3-0001";
  // Pressure readings of an empty platen: well inside 1..4094 and below the
  // 450 from which the model takes them for a finger.
  o.status_values = {0x0010, 0x0020, 0x0100, 0, 0, 0x0120};
  return o;
}

uint16_t StatusRiseFitting(int contact_pixels) {
  const double half_mass = std::max(contact_pixels, 0) / 200.0;  // hundreds of pixels, halved
  const double reference = 295 + 55 * std::clamp((half_mass - 220) / 130, 0.0, 1.0);
  return static_cast<uint16_t>(1.5 * reference);
}

CameraModuleOptions Type4Options() {
  CameraModuleOptions o;
  o.type = ModuleType::kType4;
  o.serial = "TQ4-0001";
  return o;
}

namespace {

// A fake's ridges touch the platen only along their crests: its valleys are
// wide and, with no skin above them, as bright as the empty platen.
void FlattenValleys(sim::fingerprint::Impression* print) {
  sim::fingerprint::GrayImage& image = print->image;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // All pixels gain a fifth and saturate at the top: 100 becomes 120, while 213 and above
      // become 255. Light valleys thus merge into white and dark ridges stay dark.
      image.at(x, y) = static_cast<unsigned char>(std::min(255, image.at(x, y) * 6 / 5));
    }
  }
}

// Counts the non-zero pixels of the contact map, the area from which StatusRiseFitting derives the
// pressure.
int ContactPixels(const sim::fingerprint::Impression& print) {
  int n = 0;
  for (int y = 0; y < print.contact.height(); ++y) {
    for (int x = 0; x < print.contact.width(); ++x) n += print.contact.at(x, y) != 0;
  }
  return n;
}

// On the type-3 prism the skin just above the valleys shades them: a live
// finger's valleys return about 25% less light than the empty platen, so
// they do not stretch to full white as a flat fake's do.
void ShadeValleys(sim::fingerprint::Impression* print) {
  sim::fingerprint::GrayImage& image = print->image;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The whole contact area drops to three quarters, ridges included: 240 becomes 180. Pixels
      // outside it keep the light of the bare platen.
      if (print->contact.Get(x, y, 0) != 0) {
        image.at(x, y) = static_cast<unsigned char>(image.at(x, y) * 3 / 4);
      }
    }
  }
}

}  // namespace

// Starts from the type's usual options and forces the CyUsb binding, which also makes Describe add
// the poll endpoint to a type-4 module.
CameraModuleOptions DiagnosisOptions(ModuleType type) {
  CameraModuleOptions o = type == ModuleType::kType2   ? Type2Options()
                          : type == ModuleType::kType3 ? Type3Options()
                                                       : Type4Options();
  o.diagnosis = true;
  o.binding = platform::usb::DriverBinding::kCyUsb;
  return o;
}

// Builds a calibrated type-3 memory as pairs of offset and bytes. A generation other than 2 is
// stored as 0x10, and only the low byte of exposure_base is kept. DefaultGeometry reads the eight
// values at 40 back, so their order and byte order must agree with it.
EepromImage Type3Eeprom(int generation, int exposure_base) {
  // Low byte first: 413 (0x019D) becomes 0x9D, 0x01.
  auto le16 = [](std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
  };
  return EepromImage::Calibrated(
      {{4, {0, 0, static_cast<uint8_t>(generation == 2 ? 0x20 : 0x10), 0}},
       {8, {0}},
       {40, le16({110, 38, 540, 38, 110, 413, 540, 413})},
       {72, {0, 0, static_cast<uint8_t>(exposure_base), 0}},
       {79, {1}},
       {80, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}},  // 65536, 65536
       {88, le16({420, 420})}});
}

// Writes the 17, 5 that DefaultGeometry looks for, then three values high byte first from offset 8
// on. This puts v1 in bytes 10 and 11, the pair from which the geometry is computed; the type-3
// record uses the opposite byte order.
EepromImage Type4Eeprom(uint16_t v0, uint16_t v1, uint16_t v2) {
  return EepromImage::Calibrated(
      {{0, {17, 5}},
       {8,
        {static_cast<uint8_t>(v0 >> 8), static_cast<uint8_t>(v0), static_cast<uint8_t>(v1 >> 8),
         static_cast<uint8_t>(v1), static_cast<uint8_t>(v2 >> 8), static_cast<uint8_t>(v2)}}});
}

// The base class takes what it needs from the parameter before that is moved into options_. The
// members set from options_ after that rely on it being initialised ahead of them.
CameraModuleDevice::CameraModuleDevice(std::vector<sim::fingerprint::Impression> prints,
                                       CameraModuleOptions options)
    : VendorDevice(Describe(options), options.ezusb
                                          ? sim::vendor_device::SetupConvention::EzUsb()
                                          : sim::vendor_device::SetupConvention::SmartUsb()),
      options_(std::move(options)),
      noise_slot_("camera_module/" + std::to_string(static_cast<int>(options_.type)),
                  options_.seed),
      eeprom_(options_.eeprom ? *options_.eeprom : DefaultEeprom(options_.type)),
      identity_(DeviceIdentity::MakeIdBlock({{0, ""}}), {0x01, 0x20}, /*guarded=*/false),
      script_(options_.script) {
  // ID block: the serial text, and the model text at offset 2 when given.
  DeviceIdentity::IdBlock block{};
  // A serial longer than 32 bytes is cut; a shorter one leaves zeros behind it.
  std::copy_n(options_.serial.begin(), std::min<size_t>(options_.serial.size(), 32), block.begin());
  if (!options_.model_text.empty()) {
    // The model text replaces the serial entirely. Two bytes of prefix and at most 30 of text fill
    // the 32-byte block: "VuZ400E" is stored as "Q-VuZ400E" followed by zeros.
    std::fill(block.begin(), block.end(), 0);
    block[0] = 'Q';
    block[1] = '-';
    std::copy_n(options_.model_text.begin(), std::min<size_t>(options_.model_text.size(), 30),
                block.begin() + 2);
  }
  // Replaces the provisional identity of the initialiser list, now that the block is filled.
  identity_ = DeviceIdentity(block, {0x01, 0x20}, false);

  const auto geometry = DefaultGeometry(options_, eeprom_);
  geometry_ = geometry;
  // Print k is rendered with seed options_.seed + k, so the prints given here do not share one.
  uint64_t seed = options_.seed;
  for (auto& print : prints) {
    // For type 3 the contact count, the fake's print and the fake's renderer sit at the same index
    // as the live renderer. The count and the copy are taken before ShadeValleys darkens the print
    // and before it is moved away. For the other types these three lists stay empty, which is why
    // their users compare print_ with the size first.
    if (options_.type == ModuleType::kType3) {
      contact_pixels_.push_back(ContactPixels(print));
      fake_prints_.push_back(print);
      FlattenValleys(&fake_prints_.back());
      // Left null until the print is first shown as a fake; SetFakeFinger or NextCameraFrame then
      // fills it.
      fake_renderers_.push_back(nullptr);
      ShadeValleys(&print);
    }
    renderers_.push_back(std::make_shared<PrintRenderer>(
        std::move(print), geometry, kFrameWidth, kFrameHeight, ResponseOf(options_.type), seed++));
  }

  // Power-up register values.
  registers_.Preset({{0x25, 0x03},
                     {0x26, 0x0D},
                     {0x27, 0x40},  // 200000
                     {48, 16},
                     {49, 16},
                     {50, 16},
                     {51, 16},
                     {4, 190},
                     {16, 50},
                     {7, 0},
                     {219, 60},
                     {220, 60}});
  // Without this option the mark register gets no power-up value here.
  if (options_.initialised) registers_.Preset({{kMarkRegister, 2}});

  // Type 2 gets both pipes whatever the link speed, since SetLinkSpeed can change it later and
  // ProduceFrame decides for each frame whether to split.
  if (options_.type == ModuleType::kType2) {
    AddStream(kType2FirstPipe, 2);
    AddStream(kType2SecondPipe, 2);
  } else {
    AddStream(kFrameEndpoint, 2);
  }
  AddCommonRequests();
  switch (options_.type) {
    case ModuleType::kType2:
      AddType2Requests();
      break;
    case ModuleType::kType3:
      AddType3Requests();
      break;
    case ModuleType::kType4:
      AddType4Requests();
      break;
  }
  if (options_.diagnosis) AddDiagnosisRequests();
}

void CameraModuleDevice::AddCommonRequests() {
  requests()
      .Out(0xC3, Length::Exactly(2),
           [this](Request& r) {
             return registers_.Set(r.data[0], r.data[1]) ? Reply::Done(2) : Reply::Stall();
           })
      .Out(0xC6, Length::Exactly(1),
           [this](Request&) {
             // The request is only counted, for Snapshot; it starts no frame by itself.
             ++frame_requests_;
             return Reply::Done(1);
           })
      .In(0xC7, Length::Exactly(2), [this](Request& r) { return r.Answer(identity_.info()); })
      .Out(0xC8, Length::Exactly(32),
           [this](Request& r) {
             return identity_.WriteIdBlock(r.data) ? Reply::Done(32) : Reply::Stall();
           })
      .In(0xC9, Length::Exactly(32), [this](Request& r) { return r.Answer(identity_.id_block()); })
      .In(0xD1, Length::Exactly(1), [this](Request& r) { return r.Answer({options_.link_speed}); })
      .Out(0xD3, Length::Exactly(1), [](Request&) { return Reply::Done(1); })
      .Out(0xD5, Length::Exactly(2), [this](Request& r) {
        return identity_.WriteInfo(r.data) ? Reply::Done(2) : Reply::Stall();
      });
  // Type 2 stops here: it registers its own 0xC2 with the opposite meaning of the byte, and it has
  // neither the register read nor the EEPROM requests below.
  if (options_.type == ModuleType::kType2) return;
  requests()
      .Out(0xC2, Length::Exactly(1),
           [this](Request& r) {
             // Types 3 and 4 take 0 for on.
             LightByte(r.data[0], r.data[0] == 0);
             return Reply::Done(1);
           })
      .Out(0xC4, Length::Exactly(1),
           [this](Request& r) {
             // Reading a register takes two requests: this one remembers the number, and 0xC5
             // answers with the value that register holds by then.
             selected_register_ = r.data[0];
             return Reply::Done(1);
           })
      .In(0xC5, Length::Exactly(1),
          [this](Request& r) { return r.Answer({registers_.Get(selected_register_)}); })
      .Out(0xD8, Length::Between(4, 4 + EepromImage::kPageSize),
           [this](Request& r) { return EepromRecord(r.data); })
      .In(0xD9, Length::Between(1, EepromImage::kPageSize), [this](Request& r) {
        // Reads from the address left by the last accepted 0xD8 record, so the host sends that
        // record first.
        eeprom_.Read(eeprom_address_, r.data);
        return Reply::Done(r.data.size());
      });
}

void CameraModuleDevice::AddType2Requests() {
  requests()
      .Out(0xC2, Length::Exactly(1),
           [this](Request& r) {
             // For type 2 a non-zero byte means on.
             LightByte(r.data[0], r.data[0] != 0);
             return Reply::Done(1);
           })
      .Out(0xCB, Length::Exactly(2),
           [](Request& r) {
             return r.data[0] <= 1 && r.data[1] <= 1 ? Reply::Done(2) : Reply::Stall();
           })
      .Out(0xCD, Length::Exactly(1), [](Request&) { return Reply::Done(1); })
      .Out(0xD4, Length::Exactly(12), [this](Request& r) {
        // Position and size come as four 16-bit values, high byte first, followed by three bytes
        // of exposure and one of window mode.
        const uint8_t* p = r.data.data();
        const int x = (p[0] << 8) | p[1], y = (p[2] << 8) | p[3];
        const int w = (p[4] << 8) | p[5], h = (p[6] << 8) | p[7];
        const bool full = x == 0 && y == 0 && w == 640 && h == 480 && p[11] == 1;
        const bool half = x == 160 && y == 120 && w == 320 && h == 240 && p[11] == 0;
        // Only the full picture and its centred half are served: (640 - 320) / 2 = 160 and (480 -
        // 240) / 2 = 120, the same corner at which ProduceFrame cuts. A refused window leaves the
        // mode and the exposure registers as they were.
        if (!full && !half) return Reply::Stall();
        window_mode_ = full ? 1 : 0;
        // The window request carries the exposure as well.
        registers_.Set(0x25, p[8]);
        registers_.Set(0x26, p[9]);
        registers_.Set(0x27, p[10]);
        return Reply::Done(12);
      });
}

void CameraModuleDevice::AddType3Requests() {
  requests()
      .Out(0xCC, Length::Exactly(1),
           [this](Request& r) {
             capture_enabled_ = r.data[0] != 0;
             return Reply::Done(1);
           })
      .In(0xDB, Length::Exactly(12), [this](Request& r) {
        if (options_.status_fails) return Reply::Stall();
        std::array<uint8_t, 12> bytes{};
        std::array<uint16_t, 6> values = options_.status_values;
        // The rise appears only once a frame with the finger has been produced, because
        // pressed_frames_ moves with the frames and not with the status requests. It touches
        // values 2 and 5 alone. With the default type-3 readings and a rise of 442 they become 256
        // + 442 = 698 and 288 + 442 = 730, both above the finger limit of 450.
        if (pressed_frames_ > 0) {
          const std::array<uint16_t, 2> rise = StatusRise();
          values[2] = static_cast<uint16_t>(values[2] + rise[0]);
          values[5] = static_cast<uint16_t>(values[5] + rise[1]);
        }
        for (size_t i = 0; i < 6; ++i) {
          // High byte first: 698 is sent as 0x02, 0xBA.
          bytes[2 * i] = static_cast<uint8_t>(values[i] >> 8);
          bytes[2 * i + 1] = static_cast<uint8_t>(values[i]);
        }
        return r.Answer(bytes);
      });
}

void CameraModuleDevice::AddType4Requests() {
  requests().Out(0xE1, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 1) return Reply::Stall();
    speed_echo_ = r.data[0];
    return Reply::Done(1);
  });
}

Reply CameraModuleDevice::EepromRecord(std::span<const uint8_t> bytes) {
  const auto record = EepromImage::ParseRecord(bytes);
  if (!record) return Reply::Stall();
  // The address is kept beyond this request for the 0xD9 read. A record without data therefore
  // only moves the address and writes nothing.
  eeprom_address_ = record->address;
  if (!record->data.empty()) eeprom_.Write(record->address, record->data);
  return Reply::Done(bytes.size());
}

void CameraModuleDevice::SwitchSensor(bool on) {
  // Only the change from off to on opens a session. Switching on a sensor that is already on keeps
  // session, script position and brightening, but still drops the held frame.
  if (on && !sensor_on_) {
    ++session_;
    // A finger that came down rests on the platen whatever the host does with
    // the sensor: the session goes on with it. Only a platen without a finger
    // starts the script again, so each capture sees the finger come.
    if (!finger_resting_) frame_in_session_ = 0;
    pressed_frames_ = 0;
  }
  sensor_on_ = on;
  // The frame held for sending again was taken before the switch.
  held_sends_left_ = 0;
}

// The light that the host's register settings give, relative to the type's reference;
// NextCameraFrame multiplies it with the scene's own light.
double CameraModuleDevice::RegisterLight() const {
  switch (options_.type) {
    case ModuleType::kType2: {
      const double exposure = registers_.GetBigEndian(0x25, 3);
      // Behind the EZ-USB driver the host always sets 100000 as well.
      const double reference =
          options_.link_speed == 0 || options_.ezusb ? kType2FullSpeedExposure : kType2Exposure;
      // Register 48 counts as (value + 16) / 32 and register 49 as value / 16, so their power-up
      // value 16 leaves the exposure unscaled. The power-up exposure of 200000 gives about 0.53 on
      // a high-speed link and 2 on a full-speed one.
      return exposure / reference * (registers_.Get(48) + 16) / 32.0 * registers_.Get(49) / 16.0;
    }
    case ModuleType::kType3: {
      // The value is spread over three registers: register 7 above bit 10, register 16 from bit 2
      // on, and the two low bits of register 4. At power-up that is (50 << 2) | (190 & 3) = 202, a
      // light of 1.01.
      const int value =
          (registers_.Get(7) << 10) | (registers_.Get(16) << 2) | (registers_.Get(4) & 3);
      return value / kType3Exposure;
    }
    case ModuleType::kType4:
      return registers_.Get(4) / kType4Exposure * registers_.Get(219) / kType4Gain;
  }
  return 1;
}

// Renders the selected print without advancing script, session or frame count. The finger is the
// one at the script's end, and the light is the caller's, not that of the registers.
std::vector<uint8_t> CameraModuleDevice::RenderFrame(bool finger, double light,
                                                     uint64_t frame_number) const {
  FrameConditions c;
  if (finger) c.finger = script_.At(script_.length());
  c.exposure = light;
  c.frame_number = frame_number;
  c.noise_slot = noise_slot_.slot();
  return Inspect([&] { return renderers_[print_]->Render(c); });
}

// An explicit rise from the options comes first, then the fixed one of a fake, and only then the
// one fitted to the contact area of the print shown.
std::array<uint16_t, 2> CameraModuleDevice::StatusRise() const {
  if (options_.status_press_rise) return *options_.status_press_rise;
  if (options_.fake_finger) return {kFakeStatusRise, kFakeStatusRise};
  const uint16_t rise =
      print_ < contact_pixels_.size() ? StatusRiseFitting(contact_pixels_[print_]) : 0;
  return {rise, rise};
}

// Reads only geometry_ and the type and seed of the options, none of which a setter changes, so
// SetFakeFinger can call it outside the device lock.
std::shared_ptr<PrintRenderer> CameraModuleDevice::MakeFakeRenderer(
    const sim::fingerprint::Impression& print) const {
  return std::make_shared<PrintRenderer>(print, geometry_, kFrameWidth, kFrameHeight,
                                         ResponseOf(options_.type), options_.seed);
}

// Falls back to the live print when there is no fake renderer. For types 2 and 4 there never is
// one, so their picture stays the same with a fake finger set.
const PrintRenderer& CameraModuleDevice::ShownRenderer() const {
  if (options_.fake_finger && print_ < fake_renderers_.size() && fake_renderers_[print_]) {
    return *fake_renderers_[print_];
  }
  return *renderers_[print_];
}

std::vector<uint8_t> CameraModuleDevice::NextCameraFrame() {
  // A fake pressed on a print the module has not shown as a fake before
  // (SetFakeFinger prepares the print shown at that moment).
  if (options_.fake_finger && print_ < fake_renderers_.size() && !fake_renderers_[print_]) {
    fake_renderers_[print_] = MakeFakeRenderer(fake_prints_[print_]);
  }
  FrameConditions c;
  c.finger = script_.At(frame_in_session_);
  if (options_.new_impression_each_capture) {
    // Odd sessions take the offset {4, 4} and even ones {0, 0}, so two sessions in a row differ.
    const size_t n = std::size(kSessionOffsets);
    c.finger.offset = c.finger.offset + kSessionOffsets[static_cast<size_t>(session_) % n];
  }
  // SwitchSensor reads this to decide whether the script goes on or starts again.
  finger_resting_ = c.finger.present();
  if (c.finger.present()) {
    // The picture brightens with each pressed frame up to the cap: with a step of 0.1 and a cap of
    // 3 the factors are 1.1, 1.2, 1.3, 1.3. The cap must be at least 1 for the type-3 status to
    // show a finger, since that tests the same count.
    pressed_frames_ = std::min(pressed_frames_ + 1, options_.press_brightening_frames);
  } else {
    pressed_frames_ = 0;
  }
  c.exposure =
      options_.light * RegisterLight() * (1 + options_.press_brightening * pressed_frames_);
  c.frame_number = frames_;
  c.noise_slot = noise_slot_.slot();
  ++frame_in_session_;
  return ShownRenderer().Render(c);
}

FrameTrailer CameraModuleDevice::NextTrailer() {
  FrameTrailer trailer;
  trailer.counter = static_cast<uint32_t>(frames_);
  // The diagnosis view never switches the sensor, whose frames flow anyway.
  if (!sensor_on_ && !options_.diagnosis) trailer.status = FrameTrailer::kSensorError;
  // An injected fault replaces the name and adds its status bits to those already set. It is used
  // up by new frames only; a frame sent again repeats the trailer it had.
  if (trailer_fault_frames_ > 0) {
    --trailer_fault_frames_;
    trailer.name = trailer_fault_name_;
    trailer.status |= trailer_fault_status_;
  }
  return trailer;
}

void CameraModuleDevice::ProduceFrame(uint8_t endpoint, BulkStream&, platform::Millis) {
  // Going on for the poll endpoint would advance the script and the frame count without sending a
  // picture.
  if (endpoint == kPollEndpoint) return;
  std::vector<uint8_t> camera;
  FrameTrailer trailer;
  if (held_sends_left_ > 0) {
    --held_sends_left_;
    camera = held_camera_;
    trailer = held_trailer_;
  } else {
    camera = NextCameraFrame();
    trailer = NextTrailer();
    // Raised only after picture and trailer have both used it, so the trailer's counter matches
    // the number the frame was rendered with.
    ++frames_;
    // With frame_sends at 3, this frame goes out now and twice more from the held copy; 0 or less
    // counts as 1. Script and frame count stand still during the repeats.
    held_sends_left_ = std::max(options_.frame_sends, 1) - 1;
    if (held_sends_left_ > 0) {
      held_camera_ = camera;
      held_trailer_ = trailer;
    }
  }
  if (options_.type == ModuleType::kType2) {
    std::vector<uint8_t> pixels;
    if (window_mode_ == 1) {
      pixels = camera;
    } else {
      pixels.resize(size_t{320} * 240);
      // Cuts rows 120 to 359 and columns 160 to 479 out of the camera picture.
      for (int y = 0; y < 240; ++y) {
        std::memcpy(pixels.data() + size_t(y) * 320,
                    camera.data() + size_t(y + 120) * kFrameWidth + 160, 320);
      }
    }
    last_pixels_ = pixels;
    // Both pipes start the new frame together.
    stream(kType2FirstPipe)->Clear();
    stream(kType2SecondPipe)->Clear();
    // Any answer other than 0 sends the whole frame through the first pipe; 0 splits it over both.
    if (options_.link_speed != 0) {
      stream(kType2FirstPipe)->Push(sim::vendor_device::AppendTrailer(pixels, trailer));
    } else {
      auto split = sim::vendor_device::SplitAcrossTwoPipes(pixels, trailer);
      stream(kType2FirstPipe)->Push(std::move(split.first));
      stream(kType2SecondPipe)->Push(std::move(split.second));
    }
    return;
  }
  // Kept without row padding and trailer, so LastPixels returns the bare picture for types 3 and 4
  // as well.
  last_pixels_ = camera;
  const Layout layout = LayoutOf(options_.type);
  std::vector<uint8_t> raw(size_t(layout.row_bytes) * kFrameHeight, 0);
  for (int y = 0; y < kFrameHeight; ++y) {
    // The zeros around the picture stay in place. For type 3, row 2 starts its pixels at 2 * 784 +
    // 72 = 1640.
    std::memcpy(raw.data() + size_t(y) * layout.row_bytes + layout.first_pixel,
                camera.data() + size_t(y) * kFrameWidth, kFrameWidth);
  }
  stream(kFrameEndpoint)->Push(sim::vendor_device::AppendTrailer(raw, trailer));
}

Reply CameraModuleDevice::BulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                 platform::Millis now) {
  if (endpoint == kPollEndpoint && options_.type == ModuleType::kType3) {
    if (buffer.empty()) return Reply::Done(0);
    // The frame count's low byte, skipping 0 after the first frame: a
    // live finger never reads 0 there, a fake always does.
    uint8_t byte = frames_ == 0 ? 0 : static_cast<uint8_t>(1 + (frames_ - 1) % 255);
    if (options_.fake_finger) byte = 0;
    buffer[0] = byte;
    return Reply::Done(1);
  }
  // The sensor's frame rate: a read that finds no frame waits for the next,
  // unless the module still holds one to send again.
  BulkStream* frames = stream(endpoint);
  if (options_.frame_period_ms > 0 && frames != nullptr && frames->empty() &&
      held_sends_left_ == 0) {
    // The next time is counted from the read that gets a frame, not from the time it was due. With
    // a period of 33, a read at 100 sets 133; one at 120 is put off until 133, and one at 150 gets
    // its frame and sets 183. A period of 0 turns the pacing off.
    if (now < next_frame_at_) return Reply::Later(next_frame_at_);
    next_frame_at_ = now + static_cast<platform::Millis>(options_.frame_period_ms);
  }
  return VendorDevice::BulkIn(endpoint, buffer, now);
}

std::vector<uint8_t> CameraModuleDevice::LastPixels() const {
  return Inspect([&] { return last_pixels_; });
}

void CameraModuleDevice::SetScript(PresenceScript script) {
  // The new script starts at its first step, and clearing finger_resting_ keeps the old script's
  // finger from carrying over into the next session.
  Update([&] {
    script_ = std::move(script);
    frame_in_session_ = 0;
    pressed_frames_ = 0;
    finger_resting_ = false;
  });
}

void CameraModuleDevice::SetFakeFinger(bool fake) {
  // The fake's renderer is made outside the device lock: setting it up takes
  // longer than a frame.
  std::optional<sim::fingerprint::Impression> unshaded;
  size_t shown = 0;
  if (fake) {
    Inspect([&] {
      shown = print_;
      // Copies the print only if its fake has no renderer yet. For types 2 and 4 the list is
      // empty, so just the option changes.
      if (shown < fake_renderers_.size() && !fake_renderers_[shown]) unshaded = fake_prints_[shown];
    });
  }
  std::shared_ptr<PrintRenderer> renderer;
  if (unshaded) renderer = MakeFakeRenderer(*unshaded);
  Update([&] {
    options_.fake_finger = fake;
    // The slot is tested again because a frame produced in the meantime may have filled it.
    if (renderer && shown < fake_renderers_.size() && !fake_renderers_[shown]) {
      fake_renderers_[shown] = renderer;
    }
  });
}

void CameraModuleDevice::SetStatusFailing(bool failing) {
  Update([&] { options_.status_fails = failing; });
}

void CameraModuleDevice::SetPrint(size_t index) {
  Update([&] {
    // An index out of range is ignored and the current print stays. Script and session run on
    // either way.
    if (index < renderers_.size()) print_ = index;
  });
}

void CameraModuleDevice::PlaceFinger(std::optional<sim::fingerprint::Impression> print) {
  // The renderer is made outside the device lock; geometry_ and the options
  // do not change after construction.
  std::shared_ptr<PrintRenderer> renderer;
  std::optional<sim::fingerprint::Impression> unshaded;
  int contact = 0;
  if (print) {
    // A print from outside comes in its scanner's gray range; the camera
    // sees a pressed finger's ridges at this platen's contrast.
    *print = sim::fingerprint::PressedOnPlaten(std::move(*print));
    if (options_.type == ModuleType::kType3) {
      // Count and copy come first, as in the constructor: shading changes the print, and making
      // the renderer moves it away.
      contact = ContactPixels(*print);
      unshaded = *print;
      FlattenValleys(&*unshaded);
      ShadeValleys(&*print);
    }
    renderer =
        std::make_shared<PrintRenderer>(std::move(*print), geometry_, kFrameWidth, kFrameHeight,
                                        ResponseOf(options_.type), options_.seed);
  }
  Update([&] {
    if (renderer) {
      // The first placed finger is appended and later ones reuse its slot, so the constructor's
      // prints keep their indexes for SetPrint and the lists do not grow with each placement.
      if (!placed_) {
        placed_ = renderers_.size();
        renderers_.push_back(renderer);
        if (unshaded) {
          contact_pixels_.push_back(contact);
          fake_prints_.push_back(std::move(*unshaded));
          fake_renderers_.push_back(nullptr);
        }
      } else {
        renderers_[*placed_] = renderer;
        if (unshaded) {
          contact_pixels_[*placed_] = contact;
          fake_prints_[*placed_] = std::move(*unshaded);
          // Drops the fake made from the previous finger, so the next fake is made from this one.
          fake_renderers_[*placed_] = nullptr;
        }
      }
      print_ = *placed_;
      // Goes back to the script given at construction, not to one set later through SetScript.
      script_ = options_.script;
    } else {
      // A script ending in Empty keeps the platen empty from now on.
      script_ = PresenceScript().Empty(1);
    }
    frame_in_session_ = 0;
    pressed_frames_ = 0;
    finger_resting_ = false;
  });
}

// Returns false for a device of another kind, leaving it untouched. Without a print it empties the
// platen and still returns true.
bool PlaceCameraModuleFinger(platform::usb::VirtualDevice& device,
                             std::optional<sim::fingerprint::Impression> print) {
  auto* module = dynamic_cast<CameraModuleDevice*>(&device);
  if (module == nullptr) return false;
  module->PlaceFinger(std::move(print));
  return true;
}

void CameraModuleDevice::InjectTrailer(int frames, std::string name, uint8_t status) {
  Update([&] {
    trailer_fault_frames_ = frames;
    trailer_fault_name_ = std::move(name);
    trailer_fault_status_ = status;
  });
}

// Besides the answer to 0xD1, this changes how type 2 splits its frames and which exposure counts
// as light 1.
void CameraModuleDevice::SetLinkSpeed(uint8_t answer) {
  Update([&] { options_.link_speed = answer; });
}

void CameraModuleDevice::SetLight(double light) {
  Update([&] { options_.light = light; });
}

CameraModuleDevice::State CameraModuleDevice::Snapshot() const {
  // All fields are copied within one Inspect call, so they describe the same moment.
  return Inspect([&] {
    State s;
    s.sensor_on = sensor_on_;
    s.capture_enabled = capture_enabled_;
    s.window_mode = window_mode_;
    s.frames = frames_;
    s.frame_requests = frame_requests_;
    s.session = session_;
    switch (options_.type) {
      case ModuleType::kType2:
        s.exposure = registers_.GetBigEndian(0x25, 3);
        s.gain = registers_.Get(49);
        break;
      case ModuleType::kType3:
        // The same packing as in RegisterLight; the two must change together. Type 3 sets no gain
        // here.
        s.exposure =
            (registers_.Get(7) << 10) | (registers_.Get(16) << 2) | (registers_.Get(4) & 3);
        break;
      case ModuleType::kType4:
        s.exposure = registers_.Get(4);
        s.gain = registers_.Get(219);
        break;
    }
    s.register_writes = registers_.WriteCount();
    s.register_log = registers_.Log();
    std::copy(identity_.id_block().begin(), identity_.id_block().end(), s.id_block.begin());
    std::copy(identity_.info().begin(), identity_.info().end(), s.info.begin());
    s.eeprom_writes = eeprom_.write_count();
    // Copies the first 256 bytes only, which the memory must at least hold.
    s.eeprom.assign(eeprom_.bytes().begin(), eeprom_.bytes().begin() + 256);
    s.light_bytes = light_bytes_;
    s.speed_echo = speed_echo_;
    s.register_memory = register_memory_;
    return s;
  });
}

}  // namespace sim::camera_module
