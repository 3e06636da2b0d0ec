#include "sensor/type6/velmora_sensor6.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sensor/type6/type6_link.h"

namespace sensor::type6 {
namespace {

constexpr int kIdBlockBytes = 32;
constexpr int kDeviceInfoBytes = 2;
constexpr int kMaxExposure = 492;
// Scales a calibration of these optics gives: a few percent around the nominal 312. Beyond a
// fifth off, the finished image would no longer lie on the sensor's picture of the platen.
constexpr int kLeastScale = 250, kGreatestScale = 375;
constexpr int kHalvingDate = 201704;
constexpr int kScoredVersion = 7;
constexpr const char* kModelCode = "KXO2";

// The leading decimal digits of at most six characters (0 without any).
int DateCode(std::string_view text) {
  int value = 0;
  for (size_t i = 0; i < text.size() && i < 6; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Whether the ID block asks for the halved reference exposure of the older sensors.
bool HalvesExposure(const uint8_t* id_block) {
  const std::string_view text(reinterpret_cast<const char*>(id_block),
                              strnlen(reinterpret_cast<const char*>(id_block), kIdBlockBytes));
  const auto dated = [&](std::string_view mark, bool* halve) {
    const size_t at = text.find(mark);
    if (at == std::string_view::npos) return false;
    *halve = DateCode(text.substr(at + mark.size())) < kHalvingDate;
    return true;
  };
  bool halve = false;
  if (dated("QUILLONOXEL2", &halve) || dated("DkU-550", &halve)) return halve;
  return text.find("KXO2ES") != std::string_view::npos ||
         text.find("KXO2PS") != std::string_view::npos;
}

// The flags request's byte; each flag counts by its lowest bit only.
uint8_t SensorFlagsByte(const frame_pair::SensorFlags& flags) {
  return transport::frame_pair::EncodeSensorFlags({(flags[0] & 1) != 0, (flags[1] & 1) != 0,
                                                   (flags[2] & 1) != 0, (flags[3] & 1) != 0,
                                                   (flags[4] & 1) != 0});
}

// An erased memory cell pair reads 0xFF 0xFF: no value was ever written there.
bool Erased(uint8_t high, uint8_t low) { return high == 0xFF && low == 0xFF; }

}  // namespace

const frame_pair::FramePairTraits kType6Traits = {
    .image_width = kImageWidth,
    .image_height = kImageHeight,
    .record_bytes = kPairBytes,
    .frame_buffer_bytes = kFrameBytes,
    // Image size mode 1 keeps the windows on the narrower image's own rows.
    .presence = {{78, 157, 236}, {88, 177, 265}, kImageWidth},
    .network_code = kModelCode,
    .max_model_file_path = kModelPathCapacity - 1,
    // Scoring needs a whole network: a refused file leaves none rather than the previous one.
    .refused_model_file = frame_pair::RefusedModelFile::kLeavesNoNetwork,
    // A path buffer without room for the path is left as the caller gave it.
    .empties_short_path_buffer = false,
    // A stream start leaves the previous capture's fake-finger verdict as it was.
    .stream_start_resets_fake_verdict = false,
    // The start frame's requests go out whatever the stop event says; after the frame, an abort
    // or a capture out of time already (a device that let every request wait out its timeout)
    // starts no stream.
    .stream_start_stop_check = frame_pair::StreamStartStopCheck::kShouldStopAfterStartFrame,
    // A start frame that could not be read leaves the white frame it was filled with as the
    // background; the stream starts anyway.
    .failed_start_frame = frame_pair::FailedStartFrame::kWhiteBackground,
    // Nothing of a previous stream is ended first: a start while its thread runs keeps that thread.
    .ends_previous_stream_first = false,
    // A finger at the stream start is estimated away (block maxima) instead of refused.
    .refuses_finger_at_stream_start = false,
    // A stream thread that does not start (beside a preview, or refused by the system) fails the
    // start.
    .checks_capture_thread_start = true,
    // The scanner has no automatic capture.
    .automatic_capture = false,
    // A capture waits 10 ms after a frame and 1 ms after an empty step, and gives up with -1 after
    // 500 empty steps in a row once the acquisition thread has stopped. While the thread runs its
    // pass is only late (a busy machine can hold one for seconds): the capture waits for it.
    .capture_pacing = {.after_frame_ms = 10,
                       .after_empty_ms = 1,
                       .pauses_every_step = true,
                       .max_empty_steps = 500},
    // A capture without an image leaves the caller's image and size outs untouched.
    .failed_capture_clears_outs = false,
    .clears_model_flag = true,
    .stop_restarts_thread_gone_count = true,
    // A frame that was not read leaves the finger flag unset.
    .finger_test_needs_frame_read = true,
};

// What the memory holds is taken only within the sensor's ranges: a device that answers nonsense
// (or whose memory was never written) must not leave the object steering the sensor by it, which
// darkens or bends every later image. An exposure or a scale out of range is no value at all:
// the defaults of a device that holds none stand in. The window bytes carry no range of their
// own (any origin is a shift the correction can make, and the placement request stops at its
// reach by itself), so they are judged by the memory they came with: beside an exposure or
// scales that no device holds they are nonsense too, and the centred window of an erased
// calibration stands in. What a calibrated device holds is taken as it is.
DeviceSettings ParseDeviceSettings(const uint8_t* memory, const uint8_t* id_block) {
  DeviceSettings s;
  bool nonsense = false;
  const int exposure = (memory[96] << 8) | memory[97];
  if (exposure != 0 && !Erased(memory[96], memory[97])) {
    if (exposure <= kMaxExposure) {
      s.reference_exposure = exposure;
      s.reference_gain = memory[98];
    } else {
      nonsense = true;
    }
  }
  if (HalvesExposure(id_block)) s.reference_exposure = s.reference_exposure / 2 + 50;
  if ((memory[160] != 0 || memory[161] != 0) && !Erased(memory[160], memory[161])) {
    const int scale_x = (memory[160] << 8) | memory[161];
    const int scale_y = (memory[162] << 8) | memory[163];
    const auto in_band = [](int v) { return v >= kLeastScale && v <= kGreatestScale; };
    if (in_band(scale_x) && in_band(scale_y)) {
      s.scale_x = scale_x;
      s.scale_y = scale_y;
    } else {
      nonsense = true;
    }
  }
  const int c = memory[112], d = memory[113], e = memory[114], f = memory[115];
  if (nonsense || (c == 255 && d == 255)) {
    s.window_x = s.window_y = 0;
  } else if (e != 0 || f != 0) {
    s.window_x = e + c - 128;
    s.window_y = f + d - 128;
  } else {
    s.window_x = c - 118;
    s.window_y = d - 108;
  }
  return s;
}

std::array<uint8_t, 2> WindowPayload(int window_x, int window_y) {
  return transport::frame_pair::EncodeWindowPlacement(window_x, window_y);
}

CVelmoraSensor6::CVelmoraSensor6(int index, platform::usb::WindowHandle owner,
                                 std::shared_ptr<platform::usb::DeviceManager> manager,
                                 platform::Clock& clock)
    : FramePairSensor(kType6Traits, std::make_unique<Type6Link>(*this), clock),
      transport_(std::make_unique<transport::CDkUSmartUSB>(owner, 1, std::move(manager))),
      acquisition_read_(kWindowBytes, kFrameBytes),
      single_read_(kWindowBytes, kFrameBytes),
      background_frame_(kFrameBytes),
      processed_background_(kImageBytes),
      output_(kImageBytes) {
  stream_work_.Prepare(kFrameWidth, kFrameHeight);
  single_work_.Prepare(kFrameWidth, kFrameHeight);
  // Defaults inside every range: none of them can be refused.
  (void)SetSensitivity(7);
  (void)SetBrightness(100);
  (void)SetExposure(260);
  processor_.ResetProfile();
  processor_.SelectProfile(sensor::imaging::kOxel2ProfileName);
  processor_.SetSwitches(/*shading=*/false, /*enhance=*/false, /*radial_gain=*/true,
                         /*sharpen=*/true);
  // A device that does not open leaves the object closed (its indices stay -1).
  (void)OpenDevice(index);
  // Also without a device: every read then leaves its zeroed buffer, which gives the defaults
  // (it reports success in every case).
  (void)ReadDeviceSettings();
}

CVelmoraSensor6::~CVelmoraSensor6() {
  for (platform::Thread& t : scoring_threads_) t.Join();
  if (IsOpen()) CloseDevice();
  StopStreamThread();
  // Nothing is left to report a failed close to.
  (void)transport_->Close();
}

void CVelmoraSensor6::CloseDevice() {
  // Closed here: the core has nothing left to switch off or close after this.
  open_index_ = device_index_ = -1;
  // Closing goes on whether or not the device hears the sensor switched off.
  (void)SetSensorFlags(frame_pair::kSensorFlagsCleared);
  StopStreamThread();
  (void)transport_->Close();  // a second close on the way out of the destructor follows anyway
}

// An aborted capture and a stream thread being wound down send nothing more: on a device whose
// requests hang, each one would hold the capture, and the abort waiting for it, for another
// transfer timeout. The capture's timeout holds the requests of its start and end only: a running
// stream goes on until its owner stops it, as it always did.
bool CVelmoraSensor6::RequestsHeld() const {
  if (ring_.WindingDown()) return true;
  if (!CaptureRunning()) return false;
  return stop_event_.IsSet() || (!ring_.Running() && CaptureShouldStop());
}

int CVelmoraSensor6::VendorWrite(uint8_t request, const uint8_t* data, int length) {
  if (RequestsHeld()) return 0;
  return SendVendorWrite(request, data, length);
}

int CVelmoraSensor6::VendorRead(uint8_t request, uint8_t* buffer, int length) {
  if (RequestsHeld()) return 0;
  if (!transport_ || transport_->GetDeviceCount() <= 0) return 0;
  const platform::Millis start = clock_.NowMs();
  const int result = transport_->ControlRead(request, buffer, length) == 1 ? 1 : 0;
  NoteAnswer(result, clock_.NowMs() - start);
  return result;
}

int CVelmoraSensor6::SendVendorWrite(uint8_t request, const uint8_t* data, int length) {
  if (!transport_ || transport_->GetDeviceCount() <= 0) return 0;
  const platform::Millis start = clock_.NowMs();
  const int result = transport_->ControlWrite(request, data, length) == 1 ? 1 : 0;
  NoteAnswer(result, clock_.NowMs() - start);
  return result;
}

void CVelmoraSensor6::NoteAnswer(int result, platform::Millis took) {
  last_request_failed_.store(result == 0);
  last_answer_late_.store(result == 0 || took >= transport::frame_pair::kLateAnswerMs);
}

void CVelmoraSensor6::SwitchSensorOffAfterStream() {
  // A device that did not answer its last request would only hold the caller for one more
  // transfer timeout, and one that answered it late for about as long again: a capture that was
  // aborted or ran out of time leaves their sensor as it is. A device that answers promptly gets
  // its sensor switched off even after an abort.
  if (last_request_failed_.load()) return;
  if (last_answer_late_.load() && CaptureRunning() && CaptureShouldStop()) return;
  const uint8_t off = SensorFlagsByte(frame_pair::kSensorFlagsCleared);
  // Sent past the refusal of an aborted capture's requests; nothing is left to report it to.
  (void)SendVendorWrite(request::kSensorFlags.code, &off, 1);
}

int CVelmoraSensor6::WriteSensorSettings() {
  transport::frame_pair::SensorSettings settings;
  settings.reference = {static_cast<uint16_t>(reference_exposure_.load()),
                        static_cast<uint8_t>(reference_gain_.load())};
  settings.working = {static_cast<uint16_t>(working_exposure_.load()), 0};
  settings.third = {1024, 32};
  settings.fourth = {1024, 8};
  settings.fifth = {1023, 0};
  const auto payload = transport::frame_pair::EncodeSensorSettings(settings);
  return VendorWrite(request::kSettings.code, payload.data(), static_cast<int>(payload.size()));
}

int CVelmoraSensor6::SetSensorFlags(const frame_pair::SensorFlags& flags) {
  const uint8_t bits = SensorFlagsByte(flags);
  return VendorWrite(request::kSensorFlags.code, &bits, 1);
}

int CVelmoraSensor6::SetCroppedMode(int on) {
  cropped_mode_.store(on);
  const uint8_t flag = on ? 1 : 0;
  if (!on) return VendorWrite(request::kCroppedMode.code, &flag, 1);
  const int result = VendorWrite(request::kCroppedMode.code, &flag, 1);
  const auto payload = WindowPayload(window_x_.load(), window_y_.load());
  return VendorWrite(request::kWindowPlacement.code, payload.data(), 2) && result;
}

int CVelmoraSensor6::ReadEeprom(uint8_t address, uint8_t* buffer, int length) {
  // The read's result alone stands for the pair: the device reads from its own address pointer
  // when the address write was not heard.
  (void)VendorWrite(request::kMemoryAddress.code, &address, 1);
  return VendorRead(request::kMemoryRead.code, buffer, length);
}

int CVelmoraSensor6::OpenDevice(int index) {
  image_size_mode_ = 1;
  if (!OpenLink(index)) return 0;
  return ReadDeviceSettings();
}

int CVelmoraSensor6::ReadDeviceSettings() {
  // A read that fails leaves its zeroed byte, which the parse takes for "never written": the
  // defaults stand in for what could not be read.
  std::array<uint8_t, 256> memory{};
  for (int address : {96, 97, 98, 112, 113, 114, 115, 160, 161, 162, 163})
    (void)ReadEeprom(static_cast<uint8_t>(address), &memory[static_cast<size_t>(address)], 1);
  std::array<uint8_t, kIdBlockBytes> id_block{};
  (void)VendorRead(request::kReadIdBlock.code, id_block.data(), kIdBlockBytes);
  const DeviceSettings s = ParseDeviceSettings(memory.data(), id_block.data());
  reference_exposure_.store(s.reference_exposure);
  reference_gain_.store(s.reference_gain);
  window_x_.store(s.window_x);
  window_y_.store(s.window_y);
  processor_.SetShift(s.window_x, s.window_y);
  processor_.SetCalibrationLevels(s.scale_x, s.scale_y);
  processor_.RebuildRemapTables();
  // A window the device did not take is set again by the frame reads that fail without it.
  (void)SetCroppedMode(1);
  return 1;
}

int CVelmoraSensor6::GetExposure() {
  const int e = reference_exposure_.load();
  return e >= 0 && e <= kMaxExposure ? e : -1;
}

int CVelmoraSensor6::SetExposure(int value) {
  if (static_cast<unsigned>(value) > kMaxExposure) return 0;
  reference_exposure_.store(value);
  return 1;
}

int CVelmoraSensor6::SetImageSizeMode(int mode) {
  if (static_cast<unsigned>(mode) > 1) return kInvalidParameters;
  image_size_mode_ = mode;
  return 0;
}

int CVelmoraSensor6::SetOption230(int value) {
  if (value != 0 && value != 1) return kInvalidParameters;
  option230_ = value;
  return 0;
}

int CVelmoraSensor6::GetImageWidth(int) {
  return image_size_mode_ == 1 ? kSmallImageWidth : kImageWidth;
}
int CVelmoraSensor6::GetImageHeight(int) {
  return image_size_mode_ == 1 ? kSmallImageHeight : kImageHeight;
}

int CVelmoraSensor6::ReadBlockInto(uint8_t code, int bytes, void* buffer, int length) {
  std::array<uint8_t, kIdBlockBytes> block{};  // room for the longer of the two blocks
  const int result = VendorRead(code, block.data(), bytes);
  if (buffer != nullptr) std::memcpy(buffer, block.data(), std::min(std::max(length, 0), bytes));
  return result;
}

int CVelmoraSensor6::GuardedWrite(uint8_t code, const uint8_t* data, int length) {
  // The guard brackets the write as the device expects; the write's own result is reported.
  const uint8_t on = 1, off = 0;
  (void)VendorWrite(request::kGuard.code, &on, 1);
  const int result = VendorWrite(code, data, length);
  (void)VendorWrite(request::kGuard.code, &off, 1);
  return result;
}

int CVelmoraSensor6::ReadDeviceInfoRaw(uint8_t* buffer, int length) {
  return ReadBlockInto(request::kReadInfo.code, kDeviceInfoBytes, buffer, length);
}

int CVelmoraSensor6::WriteDeviceInfoRaw(const uint8_t* info, int length) {
  if (info == nullptr || length < kDeviceInfoBytes) return 0;
  return GuardedWrite(request::kWriteInfo.code, info, kDeviceInfoBytes);
}

int CVelmoraSensor6::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (!IsOpen()) return 0;
  return ReadDeviceInfoRaw(buffer, length) == 1 ? 1 : 0;
}

int CVelmoraSensor6::ReadSerialRaw(char* buffer, int length) {
  return ReadBlockInto(request::kReadIdBlock.code, kIdBlockBytes, buffer, length);
}

int CVelmoraSensor6::ReadSerial(char* buffer, int length) {
  if (!IsOpen() || buffer == nullptr) return 0;
  // A failed read is a failure: the buffer then holds nothing the device said.
  return ReadSerialRaw(buffer, length) == 1 ? 1 : 0;
}

int CVelmoraSensor6::IsFakeDetectionAvailable() {
  const auto model = NetworkSnapshot();
  const bool usable =
      model && model->DescriptionContains(kModelCode) && model->version == kScoredVersion;
  return usable ? 1 : 0;
}

size_t CVelmoraSensor6::MemoryBytes() const {
  return ring_.MemoryBytes() + 2 * (size_t{kWindowBytes} + kFrameBytes) +
         2 * (stream_work_.mean.size() + stream_work_.marks.size()) + background_frame_.size() +
         processed_background_.size() + ring_record().size() + image_n_.size() + image_a_.size() +
         previous_n_.size() + output_.size() + fusion_.ByteSize();
}

}  // namespace sensor::type6
