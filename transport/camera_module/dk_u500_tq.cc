#include "transport/camera_module/dk_u500_tq.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/debug_trace_qve.h"
#include "transport/camera_module/type3_register_table.h"
#include "transport/scanner_ids.h"

namespace transport {

using camera_module::Code;
using camera_module::Request;

namespace {

constexpr uint32_t kSettleMs = 10;
// Register writes of the set-up after the table: those after the
// link-dependent register 17, then the defaults the module starts a capture
// from.
constexpr RegisterWrite kAfterLinkSpeed[] = {{23, 0}, {24, 98}, {50, 128}, {3, 10}};
constexpr RegisterWrite kLightDefaults[] = {{19, 0},   {0, 0}, {1, 64},  {2, 64},
                                            {106, 64}, {4, 0}, {16, 10}, {7, 0}};

int Scaled(int value, int scale) {
  const int64_t v = int64_t{value} * 65536 / scale;
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

CDkU500Tq::CDkU500Tq(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                     platform::Clock& clock)
    : CameraModuleTransport(owner, std::move(manager), clock, kLayout) {}

CDkU500Tq::~CDkU500Tq() = default;

int CDkU500Tq::Open(int index) {
  if (CDkUSmartUSB::Open(index, kProductType3) != 1) return 0;
  device_count_ = std::max(GetDeviceCount(), 1);
  uint8_t mark = 0;
  const bool initialised =
      ReadRegister(kInitialisedMarkRegister, &mark) == 1 && mark == kInitialisedMark;
  // A module that refused part of its set-up would stream frames of some
  // other setting, or none: it is not opened.
  if (!(initialised ? ResumeModule() : InitialiseModule())) {
    Close();
    return 0;
  }
  return 1;
}

bool CDkU500Tq::ResumeModule() {
  // The frame timeouts follow the answer; a failed read keeps the last one.
  (void)ReadUsbSpeed(&link_answer_);
  return SetSensorOn(camera_module::kSensorOff) == 1;
}

bool CDkU500Tq::InitialiseModule() {
  if (SetCaptureEnabled(camera_module::kCaptureOn) != 1) return false;
  // The word is not used; the read stays in the set-up the module has always
  // been given.
  uint8_t info[2] = {};
  (void)ReadDeviceInfo(info);
  if (RequestD3() != 1 || SetSensorOn(camera_module::kSensorOff) != 1) return false;
  if (WriteRegisterTable() != 1 || WriteRegister(21, 32) != 1) return false;
  clock_.SleepMs(kSettleMs);
  // The frame timeouts follow the first answer and register 17 the second;
  // a failed read keeps the answer it had.
  (void)ReadUsbSpeed(&link_answer_);
  uint8_t answer = 0;
  (void)ReadUsbSpeed(&answer);
  if (WriteRegister(17, answer == 1 ? 128 : 142) != 1) return false;
  if (!WriteRegisters(kAfterLinkSpeed)) return false;
  clock_.SleepMs(kSettleMs);
  return WriteRegisters(kLightDefaults) && SetDefaultExposure() == 1;
}

bool CDkU500Tq::WriteRegisters(std::span<const RegisterWrite> writes) {
  // The first refusal ends the run: the set-up fails anyway, and a device
  // that does not answer would let each further write wait out its timeout.
  for (const RegisterWrite& w : writes) {
    if (WriteRegister(w.reg, w.value) != 1) return false;
  }
  return true;
}

int CDkU500Tq::Close() {
  device_count_ = 0;
  return CameraModuleTransport::Close();
}

int CDkU500Tq::SetSensorOn(int on) {
  return Send(Request::kSensor, camera_module::EncodeSensorSwitch(on != 0));
}

int CDkU500Tq::WriteRegister(uint8_t reg, uint8_t value) {
  if (device_count_ <= 0) return 0;
  return CameraModuleTransport::WriteRegister(reg, value);
}

int CDkU500Tq::ReadRegister(uint8_t reg, uint8_t* value) {
  if (value == nullptr) return 0;
  // A refused select leaves the module on its last register; the read that
  // follows reports the failure the callers act on.
  const uint8_t select[1] = {reg};
  (void)Send(Request::kSelectRegister, select);
  return ControlRead(Code(Request::kReadRegister), value, 1) == 1 ? 1 : 0;
}

int CDkU500Tq::WriteRegisterTable() {
  int ok = 1;
  for (const RegisterWrite& w : kType3RegisterTable) ok &= WriteRegister(w.reg, w.value);
  return ok;
}

int CDkU500Tq::SetCaptureEnabled(int on) {
  capture_enabled_ = on;
  return Send(Request::kCapture, camera_module::EncodeCaptureEnable(on));
}

int CDkU500Tq::RequestD3() { return Send(Request::kD3, camera_module::EncodeRequestD3()); }

int CDkU500Tq::SetExposure(int value) {
  // Every write is sent even after a refusal, as the module has always been
  // driven; the result says whether all three were taken.
  int ok = 1;
  for (const camera_module::RegisterWrite w : camera_module::Type3ExposureWrites(value)) {
    ok &= WriteRegister(w.reg, w.value);
  }
  return ok;
}

int CDkU500Tq::SetDefaultExposure() { return SetExposure(high_speed_ ? 200 : 10); }

int CDkU500Tq::PollPipeByte(uint8_t* out) {
  if (out == nullptr || device_count_ <= 0) return 0;
  uint8_t byte = 0;
  if (BulkRead1(&byte, 1, kPollTimeoutMs) != 1) return 0;
  *out = byte;
  return last_poll_byte_.exchange(byte) != byte ? 1 : 0;
}

int CDkU500Tq::ReadStatusRaw(int /*ignored*/, int /*second*/, int values[6]) {
  if (values == nullptr) return 0;
  uint8_t bytes[camera_module::kStatusBytes] = {};
  const int ok = ControlRead(Code(Request::kStatus), bytes, sizeof bytes) == 1 ? 1 : 0;
  // A failed read gives the zeros of the cleared answer, as it always has.
  const std::array<int, 6> decoded =
      camera_module::DecodeStatus(bytes).value_or(std::array<int, 6>{});
  std::copy(decoded.begin(), decoded.end(), values);
  return ok;
}

int CDkU500Tq::ReadStatus(int first_scale, int second_scale, int values[6]) {
  // A zero scale would divide by zero: refuse before asking the module.
  if (values == nullptr || first_scale == 0 || second_scale == 0) return 0;
  const int ok = ReadStatusRaw(0, 0, values);
  values[2] = Scaled(values[2], second_scale);
  values[5] = Scaled(values[5], first_scale);
  return ok;
}

int CDkU500Tq::ReadEeprom(int address, uint8_t* buffer, int length) {
  if (buffer == nullptr || address < 0 || length <= 0 || address + length > kEepromLimit) return 0;
  for (int done = 0; done < length;) {
    const int piece = std::min(kEepromPiece, length - done);
    const int at = address + done;
    // Any failed piece leaves stale bytes in the caller's buffer: report it.
    if (Send(Request::kEepromRecord, camera_module::EncodeEepromRecord(at, piece)) != 1) return 0;
    if (ControlRead(Code(Request::kEepromRead), buffer + done, piece) != 1) return 0;
    done += piece;
  }
  return 1;
}

int CDkU500Tq::EepromRequest(int address, const uint8_t* data, int length) {
  const auto header = camera_module::EncodeEepromRecord(address, length);
  std::vector<uint8_t> record(header.begin(), header.end());
  record.insert(record.end(), data, data + length);
  return Send(Request::kEepromRecord, record);
}

int CDkU500Tq::WriteEeprom(int address, const uint8_t* data, int length) {
  if (data == nullptr || address < 0 || length <= 0 || address + length > kEepromLimit) return 0;
  int done = 0;
  // Single bytes up to a page boundary: a longer write would wrap inside the
  // page. Any refused request fails the whole write.
  while (done < length && (address + done) % kEepromPiece != 0) {
    if (EepromRequest(address + done, data + done, 1) != 1) return 0;
    ++done;
  }
  while (length - done >= kEepromPiece) {
    if (EepromRequest(address + done, data + done, kEepromPiece) != 1) return 0;
    done += kEepromPiece;
  }
  if (done < length && EepromRequest(address + done, data + done, length - done) != 1) return 0;
  return 1;
}

int CDkU500Tq::ReadCalibrationRecord(int address, int values[8]) {
  if (values == nullptr) return 0;
  uint8_t record[32] = {};
  if (ReadEeprom(address, record, 32) != 1) {
    values[0] = -1;
    return 0;
  }
  const std::array<int, 8> decoded = *camera_module::DecodeCalibrationRecord(record);
  std::copy(decoded.begin(), decoded.end(), values);
  return 1;
}

int CDkU500Tq::ReadCalibrationAt40(int values[8]) { return ReadCalibrationRecord(40, values); }
int CDkU500Tq::ReadCalibrationAt96(int values[8]) { return ReadCalibrationRecord(96, values); }

int CDkU500Tq::ReadCalibrationByte(int* out) {
  uint8_t bytes[4] = {};
  if (out == nullptr) return 0;
  const int ok = ReadEeprom(72, bytes, 4);
  if (ok != 1) return ok;
  *out = bytes[2];
  return 1;
}

int CDkU500Tq::ReadCalibrationExposure(int* out) {
  uint8_t bytes[4] = {};
  if (out == nullptr) return 0;
  const int ok = ReadEeprom(72, bytes, 4);
  if (ok != 1) return ok;
  *out = (bytes[2] << 2) | bytes[3];
  return 1;
}

void CDkU500Tq::OnTrailerMismatch(const uint8_t* trailer) {
  platform::DebugTraceQVE("\n\r ERR_STRING_MSG = %.6s", reinterpret_cast<const char*>(trailer + 4));
  std::string dump;
  for (size_t i = 0; i < camera_module::kTrailerBytes; ++i) {
    if (i % 16 == 0) dump += "\n\r";
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", trailer[i]);
    dump += hex;
  }
  platform::DebugTraceQVE("%s", dump.c_str());
}

void CDkU500Tq::OnStatusError(camera_module::FrameReadResult result) {
  // Both bits may be set; each is traced as the module reports it.
  const uint8_t status = trailer()[camera_module::kTrailerStatusOffset];
  if (status & camera_module::kStatusFrameError) platform::DebugTraceQVE("\n\r ERR_FRAME");
  if (status & camera_module::kStatusSensorError) platform::DebugTraceQVE("\n\r ERR_SENSOR");
  (void)result;
}

void CDkU500Tq::OnRequestRetry(int count) { platform::DebugTraceQVE("ret count %d\n", count); }

// A pipe that does not reset fails the next read, whose result the caller acts on.
void CDkU500Tq::OnFrameFailed() { (void)ResetPipe2(); }

void CDkU500Tq::OnFrameRetry(int count) { platform::DebugTraceQVE("read fail count %d\n", count); }

}  // namespace transport
