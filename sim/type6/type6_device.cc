#include "sim/type6/type6_device.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sim/frame_pair/bent_optics.h"
#include "sim/frame_pair/placement_script.h"

namespace sim::type6 {
namespace {

using sim::frame_pair::FramePairScene;
using sim::frame_pair::SceneSettings;
using sim::vendor_device::Length;
using sim::vendor_device::Point;
using sim::vendor_device::Reply;
using sim::vendor_device::Request;

constexpr uint8_t kErased = 0xFF;

// The host's geometry written backwards: its finished image is the remap of the raw frame
// through the "oxel2" tables (scaled by the memory's scales, shifted by its window origin),
// turned upside down twice on the way (the raw frame before the remap, which reads its input
// upside down, and the result after it). So finished pixel (x, y) shows raw point
// (table x, table y) of table row 353 - y, plus the shift.
class Oxel2OutputToRaw final : public sim::vendor_device::OutputToRaw {
 public:
  explicit Oxel2OutputToRaw(const Type6Memory& memory)
      : OutputToRaw(kOutputWidth, kOutputHeight),
        shift_x_(memory.WindowX()),
        shift_y_(memory.WindowY()) {
    const sim::frame_pair::BentOptics& oxel2 = sim::frame_pair::kOxel2Optics;
    tables_ = sim::frame_pair::BuildOpticsTables(sim::frame_pair::WithCalibration(
        oxel2, static_cast<float>(memory.ScaleX()), static_cast<float>(memory.ScaleY()),
        oxel2.offset_x, oxel2.offset_y));
  }

  Point RawOf(Point output) const override {
    if (tables_.width <= 1 || tables_.height <= 1) return output;
    const double x = std::clamp(output.x, 0.0, tables_.width - 1.0);
    const double y = std::clamp((kOutputHeight - 1) - output.y, 0.0, tables_.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), tables_.width - 2);
    const int y0 = std::min(static_cast<int>(y), tables_.height - 2);
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](const std::vector<float>& t, int xx, int yy) {
      return static_cast<double>(t[static_cast<size_t>(yy) * tables_.width + xx]);
    };
    const auto bilinear = [&](const std::vector<float>& t) {
      return (at(t, x0, y0) * (1 - fx) + at(t, x0 + 1, y0) * fx) * (1 - fy) +
             (at(t, x0, y0 + 1) * (1 - fx) + at(t, x0 + 1, y0 + 1) * fx) * fy;
    };
    return {bilinear(tables_.x) + shift_x_, bilinear(tables_.y) + shift_y_};
  }

 private:
  int shift_x_;
  int shift_y_;
  sim::frame_pair::OpticsTables tables_;
};

}  // namespace

std::shared_ptr<const FramePairScene> MakeType6Scene(sim::fingerprint::Impression print,
                                                     const Type6Options& options) {
  SceneSettings s;
  s.width = kRawWidth;
  s.height = kRawHeight;
  s.bands = {116, 200, 523, 279};  // the host's counting band
  s.reference_exposure = kNominalExposure;
  s.seed = options.config.seed;
  // A negative a little above the platen's light: a dark platen (about 20) whose shading and
  // darker border still show, valleys of skin at about 45 and ridges at about 230, so the host's
  // edge gain saturates mostly on the ridges towards the corners. The frame-to-frame brightness
  // varies by a few percent, as a real sensor's does, which keeps the host's frozen-picture test
  // quiet.
  s.platen_level = 230;
  s.negative_level = 250;
  s.brightness_jitter = 0.03;
  s.valley_tone = 0.9;  // the valleys of touching skin scatter little light back
  if (options.fake) {
    s.ridge_tone = kFakeRidgeTone;
    s.valley_tone = kFakeValleyTone;
  }
  return std::make_shared<FramePairScene>(s, std::move(print),
                                          std::make_shared<Oxel2OutputToRaw>(options.memory));
}

namespace {

Type6Memory WithBytes(std::initializer_list<std::pair<int, int>> values, uint8_t fill = 0) {
  Type6Memory m;
  m.bytes.assign(kMemoryBytes, fill);
  for (const auto& [address, value] : values)
    m.bytes[static_cast<size_t>(address)] = static_cast<uint8_t>(value);
  return m;
}

}  // namespace

Type6Memory Type6Memory::Calibrated(int exposure, int window_c, int window_d, int window_e,
                                    int window_f, int scale_x, int scale_y) {
  return WithBytes({{4, 6},
                    {5, 0},
                    {6, 1},
                    {7, 2},
                    {96, exposure >> 8},
                    {97, exposure & 0xFF},
                    {98, 0},
                    {112, window_c},
                    {113, window_d},
                    {114, window_e},
                    {115, window_f},
                    {160, scale_x >> 8},
                    {161, scale_x & 0xFF},
                    {162, scale_y >> 8},
                    {163, scale_y & 0xFF}});
}

Type6Memory Type6Memory::Zeroed() { return WithBytes({}); }
Type6Memory Type6Memory::Erased() { return WithBytes({}, kErased); }

int Type6Memory::WindowX() const {
  const int c = bytes[112], d = bytes[113], e = bytes[114], f = bytes[115];
  if (c == 255 && d == 255) return 0;
  return e != 0 || f != 0 ? e + c - 128 : c - 118;
}

int Type6Memory::WindowY() const {
  const int c = bytes[112], d = bytes[113], e = bytes[114], f = bytes[115];
  if (c == 255 && d == 255) return 0;
  return e != 0 || f != 0 ? f + d - 128 : d - 108;
}

int Type6Memory::ScaleX() const {
  const int v = bytes[160] << 8 | bytes[161];
  return v == 0 || v == 0xFFFF ? 312 : v;
}

int Type6Memory::ScaleY() const {
  const int x = bytes[160] << 8 | bytes[161];
  return x == 0 || x == 0xFFFF ? 308 : (bytes[162] << 8 | bytes[163]);
}

sim::vendor_device::DeviceIdentity::IdBlock Type6IdBlock(const std::string& text) {
  return sim::vendor_device::DeviceIdentity::MakeIdBlock({{0, text}});
}

Type6Options Type6DefaultOptions() {
  Type6Options o;
  FramePairConfig& c = o.config;
  c.product_id = kProductId;
  c.serial = "KXO2-0001";
  c.product = "Quillon Oxel2";
  c.id_block = Type6IdBlock(kIdAfterChange);
  c.info = {0x06, 0x01};
  c.script = sim::frame_pair::PlacementScript({});
  return o;
}

Type6Options Type6DiagnosisOptions() {
  Type6Options o = Type6DefaultOptions();
  o.config = sim::frame_pair::ForDiagnosis(o.config);
  o.diagnosis = true;
  return o;
}

Type6Device::Type6Device(sim::fingerprint::Impression print, Type6Options options,
                         platform::Clock& clock)
    // A copy of the options: the order in which the arguments are evaluated is unspecified.
    : Type6Device(MakeType6Scene(std::move(print), options), Type6Options(options), clock) {}

Type6Device::Type6Device(std::shared_ptr<const sim::frame_pair::FramePairScene> scene,
                         Type6Options options, platform::Clock& clock)
    : FramePairDevice(options.config, std::move(scene), clock),
      memory_(options.memory.bytes),
      diagnosis_(options.diagnosis),
      cropped_(!options.diagnosis) {
  AcceptOut(0xC3, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 1) return Reply::Stall();
    stream_mode_ = r.data[0];
    return Reply::Done(1);
  });
  AcceptOut(0xDE, Length::Exactly(1), [this](Request& r) {
    address_ = r.data[0];
    return Reply::Done(1);
  });
  AcceptOut(0xDD, Length::Exactly(2), [this](Request& r) {
    if (r.data[0] >= memory_.size()) return Reply::Stall();
    memory_[r.data[0]] = r.data[1];
    return Reply::Done(2);
  });
  AcceptIn(0xDF, Length::Between(1, 64), [this](Request& r) {
    for (size_t i = 0; i < r.data.size(); ++i) {
      const size_t at = size_t{address_} + i;
      r.data[i] = at < memory_.size() ? memory_[at] : kErased;
    }
    return Reply::Done(r.data.size());
  });
  AcceptOut(0xEA, Length::Exactly(1), [this](Request& r) {
    if (r.data[0] > 1) return Reply::Stall();
    cropped_ = r.data[0] == 1;
    return Reply::Done(1);
  });
  AcceptOut(0xEB, Length::Exactly(2), [this](Request& r) {
    if (r.data[0] > kMaxWindowLeft || r.data[1] > kMaxWindowTop) return Reply::Stall();
    window_left_ = r.data[0];
    window_top_ = r.data[1];
    return Reply::Done(2);
  });
}

platform::usb::TransferResult Type6Device::OnControl(
    const platform::usb::SetupPacket& setup, std::span<uint8_t> data,
    const platform::usb::TransferContext& context) {
  LoggedRequest logged{setup.request, setup.IsIn(), {}};
  if (!setup.IsIn()) logged.data.assign(data.begin(), data.end());
  Update([&] {
    if (log_.size() == kRequestLogCapacity) log_.pop_front();
    log_.push_back(std::move(logged));
  });
  return FramePairDevice::OnControl(setup, data, context);
}

std::vector<Type6Device::LoggedRequest> Type6Device::RequestLog() const {
  return Inspect([&] { return std::vector<LoggedRequest>(log_.begin(), log_.end()); });
}

void Type6Device::ClearRequestLog() {
  Update([&] { log_.clear(); });
}

size_t Type6Device::Count(uint8_t request) const {
  return Inspect([&] {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(),
                                             [&](const auto& r) { return r.request == request; }));
  });
}

Type6Device::Type6State Type6Device::State6() const {
  return Inspect([&] {
    return Type6State{cropped_, window_left_, window_top_, stream_mode_, memory_};
  });
}

std::vector<uint8_t> Type6Device::FrameBytes(std::vector<uint8_t> full) const {
  if (!cropped_) return full;
  // A window reaching below the last sensor row reads 0 there.
  std::vector<uint8_t> window(static_cast<size_t>(kWindowWidth) * kWindowHeight, 0);
  for (int y = 0; y < kWindowHeight && window_top_ + y < kRawHeight; ++y)
    std::copy_n(full.begin() + static_cast<ptrdiff_t>((window_top_ + y) * kRawWidth + window_left_),
                kWindowWidth, window.begin() + static_cast<ptrdiff_t>(y) * kWindowWidth);
  return window;
}

}  // namespace sim::type6
