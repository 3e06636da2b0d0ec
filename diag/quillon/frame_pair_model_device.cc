/*
 * Runs the three frame-pair models with one shared device class, set up from a FramePairModel and
 * adjusted by a few overrides. Init reads the device memories into the exposure table, the
 * start-up copy and the compensation values, and should come before a capture, which uses them.
 * Commands arrive in PreCommand; a start launches the capture worker and the processor, joined by
 * the capture stream. Capture reads a frame, turns it as the model needs and pushes it to that
 * stream. The exposure table is shared between the commands that change it and the frame reads
 * that send it.
 */
#include "diag/quillon/frame_pair_model_device.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "diag/common/is_function_compensate.h"
#include "diag/common/is_function_mdr.h"
#include "diag/common/is_function_sensor_analysis.h"
#include "diag/common/is_thread.h"
#include "diag/common/trace_log.h"
#include "diag/quillon/block_access.h"
#include "diag/quillon/frame_pair_dump_text.h"

namespace diag {
namespace {

using quillon::ExposureEntry;
using quillon::ExposureTable;

constexpr int kSerialBytes = 32;
constexpr uint8_t kLightOff = 0;
constexpr uint8_t kLightNormal = 4;
constexpr uint8_t kLightIndicated = 6;
// A start waits this long, in polls, for workers of an earlier start to end.
constexpr int kWorkerEndWaitMs = 3000;
constexpr int kWorkerEndPollMs = 10;

// The per-entry records of commands 103 and 104.
struct EntryRecords {
  const char* exposure;
  const char* gain;
  // The member pointer lets setting and getting share one list of records.
  ExposureEntry ExposureTable::*entry;
};
// The lower entry has no records here, so these commands reach it only through the whole
// "EXPOSURE" table.
constexpr EntryRecords kAllRecords[] = {
    {"normal_exp", "normal_gain", &ExposureTable::normal},
    {"advanced_exp", "advanced_gain", &ExposureTable::advanced},
    {"upper_exp", "upper_gain", &ExposureTable::upper},
    {"special_exp", "special_gain", &ExposureTable::special},
    {"normalhigh_exp", "normalhigh_gain", &ExposureTable::normal_high},
};
// Takes the first row alone, so the normal entry must stay first in kAllRecords.
constexpr std::span<const EntryRecords> kNormalRecords(kAllRecords, 1);

int SetRecords(quillon::SharedExposureTable& shared, CISParamGroup* group,
               std::span<const EntryRecords> records) {
  // A whole table takes precedence: when "EXPOSURE" is present, the single records in the group
  // are not looked at.
  if (CISParam* table = group->Find<void*>("EXPOSURE")) {
    const auto* bytes = static_cast<const uint8_t*>(table->Value<void*>());
    // A null pointer counts as success and leaves the table as it was.
    if (bytes == nullptr) return kISOk;
    // The record carries no length, so the caller must supply 24 readable bytes in the ToBytes
    // layout.
    shared.Set(ExposureTable::FromBytes(
        std::span<const uint8_t, ExposureTable::kBytes>(bytes, ExposureTable::kBytes)));
    return kISOk;
  }
  // All fields change within one Update call. A record that is absent leaves its field as it is.
  shared.Update([&](ExposureTable& t) {
    for (const EntryRecords& r : records) {
      // Values are cut to the field's width: an exposure of 70000 is stored as 4464, a gain of 256
      // as 0.
      if (CISParam* e = group->Find<int>(r.exposure))
        (t.*r.entry).exposure = static_cast<uint16_t>(e->Value<int>());
      if (CISParam* g = group->Find<int>(r.gain))
        (t.*r.entry).gain = static_cast<uint8_t>(g->Value<int>());
    }
  });
  return kISOk;
}

int GetRecords(const quillon::SharedExposureTable& shared, CISParamGroup* group,
               std::span<const EntryRecords> records) {
  // Answers from one copy, so the values belong together even if another thread sets the table
  // meanwhile.
  const ExposureTable t = shared.Get();
  if (CISParam* table = group->Find<void*>("EXPOSURE")) {
    if (auto* bytes = static_cast<uint8_t*>(table->Value<void*>())) {
      const auto raw = t.ToBytes();
      // Writes 24 bytes into the caller's buffer; the record's pointer itself does not change.
      std::memcpy(bytes, raw.data(), raw.size());
    }
    return kISOk;
  }
  for (const EntryRecords& r : records) {
    // Fills in the records the caller asked for by putting them in the group, and adds none.
    if (group->Find<int>(r.exposure)) group->Set<int>(r.exposure, (t.*r.entry).exposure);
    if (group->Find<int>(r.gain)) group->Set<int>(r.gain, (t.*r.entry).gain);
  }
  return kISOk;
}

bool IsEnded(int status) { return status == kISThreadIdle || status == kISThreadFinished; }

// Asks a worker of an earlier start to stop and waits, bounded, for it.
void WaitForWorkerEnd(CISThreadFlag& flag, platform::Clock& clock) {
  // An idle flag must return here: the loop below looks only for the finished state and would
  // otherwise wait the full 3 seconds.
  if (IsEnded(flag.Get())) return;
  flag.Set(kISThreadStopRequest);
  const platform::Millis deadline = clock.NowMs() + kWorkerEndWaitMs;
  // When the time is up the function returns without an error, so the caller cannot tell whether
  // the worker ended.
  while (flag.Get() != kISThreadFinished && clock.NowMs() < deadline) {
    SleepMilliseconds(clock, kWorkerEndPollMs);
  }
}

}  // namespace

// The initial table applies until Init, which replaces all six entries with calibrated values or
// the defaults of erased fields.
const FramePairModel kDkR600Model{.name = "Quillon-DkR600",
                                  .frame = {.image_width = 896,
                                            .image_height = 432,
                                            .raw_width = 896,
                                            .raw_height = 432,
                                            .trailer_length = 0,
                                            .window_offset = 0},
                                  .order = quillon::FrameOrder::kOddFramesOn45,
                                  .map = quillon::RequestMap::kDkR600,
                                  .preset = "treff",
                                  .initial_table = {.normal = {.exposure = 475},
                                                    .advanced = {.exposure = 855},
                                                    .upper = {.exposure = 1024, .gain = 32},
                                                    .lower = {.exposure = 1024, .gain = 8},
                                                    .special = {.exposure = 1023},
                                                    .normal_high = {}},
                                  .source_path = "Source\\Quillon\\DeviceDkR600"};

// The image is wider than the raw frame because the raw block is read as one run of bytes and cut
// into rows of the image width. The image's 1240 x 422 = 523280 bytes fit into the 1024 x 512 =
// 524288 read. Any change of these sizes must keep that relation.
const FramePairModel kDkR700Model{.name = "Quillon-DkR700",
                                  .frame = {.image_width = 1240,
                                            .image_height = 422,
                                            .raw_width = 1024,
                                            .raw_height = 512,
                                            .trailer_length = 0,
                                            .window_offset = 0},
                                  .order = quillon::FrameOrder::kOddFramesOn45,
                                  .map = quillon::RequestMap::kDkR600,
                                  .preset = "trefflite",
                                  .initial_table = {.normal = {.exposure = 380},
                                                    .advanced = {},
                                                    .upper = {},
                                                    .lower = {},
                                                    .special = {},
                                                    .normal_high = {}},
                                  .source_path = "Source\\Quillon\\DeviceDkR700"};

// The DkR600's table with the DkR550's normal, advanced and normal-high.
const FramePairModel kDkR550Model{.name = "Quillon-DkR550",
                                  .frame = {.image_width = 640,
                                            .image_height = 480,
                                            .raw_width = 640,
                                            .raw_height = 480,
                                            .trailer_length = 0,
                                            .window_offset = 0},
                                  .order = quillon::FrameOrder::kOddFramesOn46,
                                  .map = quillon::RequestMap::kDkR550,
                                  .preset = "oxel2",
                                  .initial_table = {.normal = {.exposure = 320},
                                                    .advanced = {.exposure = 140},
                                                    .upper = {.exposure = 1024, .gain = 32},
                                                    .lower = {.exposure = 1024, .gain = 8},
                                                    .special = {.exposure = 1023},
                                                    .normal_high = {.exposure = 320}},
                                  .source_path = "Source\\Quillon\\DeviceDkR550"};

// The start-up copy begins as the model's initial table, so it holds usable values even before
// Init. The sizes go to the base class, from which ReadImage takes them back for each frame.
QuillonFramePairDevice::QuillonFramePairDevice(
    const FramePairModel& model, std::shared_ptr<platform::usb::DeviceManager> manager)
    : ISDeviceQuillon(std::move(manager)),
      model_(model),
      exposure_(model.initial_table),
      startup_copy_(model.initial_table) {
  SetDeviceName(model.name);
  SetControlTimeouts(kControlInTimeoutMs, kControlOutTimeoutMs);
  SetImageGeometry(model.frame.image_width, model.frame.image_height);
  SetRawGeometry(model.frame.raw_width, model.frame.raw_height, model.frame.trailer_length);
  SetBulkInEndpointIndex(kBulkInEndpointIndex);
}

// The derived destructors make the same call themselves. Once a derived part is destroyed, a
// worker still running would no longer reach its overrides, such as Deliver.
QuillonFramePairDevice::~QuillonFramePairDevice() { StopWorkers(); }

uint8_t QuillonFramePairDevice::GetRequestCode(int logical) {
  return quillon::RequestCodeOf(model_.map, logical);
}

int QuillonFramePairDevice::ReadImage(CISImage* image, int tries) {
  if (image == nullptr) return kISErrNullArgument;
  quillon::FrameGeometry g = model_.frame;
  // The sizes come from the base class rather than the model, so a geometry set later is followed;
  // the window offset stays the model's.
  g.image_width = ImageWidth();
  g.image_height = ImageHeight();
  g.raw_width = RawWidth();
  g.raw_height = RawHeight();
  g.trailer_length = TrailerLength();
  return quillon::ReadFramePairFrame(Link(), g, model_.order, exposure_, last_advanced_,
                                     std::span(FrameBuffer(), FrameBufferLength()), *image, tries);
}

int QuillonFramePairDevice::GetConstantInt(int) {
  throw CISException(kISErrNullArgument, "GetConstantInt cannot resolve the request");
}

// Transposes by default; the DkR700 override leaves the frame as read and the DkR550 one flips it.
void QuillonFramePairDevice::Deliver(CISImage& image) { image.Transpose(); }

int QuillonFramePairDevice::Capture(CISFrameStream* stream, CISThreadFlag*) {
  if (stream == nullptr) return -1;
  // Tag A carries the counter into ReadImage, which derives the frame kind from it. Tag B is
  // passed through unchanged here and set during the read.
  capture_image_.SetTags(frame_counter_, capture_image_.TagB());
  // A failure leaves the counter, so the next try asks for the same kind.
  if (const int r = ReadImage(&capture_image_, kCaptureTries); r != kISOk) return r;
  TrackImage(capture_image_.Data(), capture_image_.Width(), capture_image_.Height(), "capture",
             kTrackCategory, __LINE__, model_.source_path);
  // Comes after the tracking call, which therefore gets the frame as it was read, and before the
  // push, so the stream gets the turned one.
  Deliver(capture_image_);
  stream->Push(capture_image_);
  // Starting again at 0 avoids a signed overflow and keeps the cycle of four intact: 0x7FFFFFFF is
  // kind 3, and 0 follows it as kind 0.
  frame_counter_ = frame_counter_ >= 0x7FFFFFFF ? 0 : frame_counter_ + 1;
  return kISOk;
}

uint8_t QuillonFramePairDevice::LightModeByte(const std::string& mode) const {
  if (mode == "normal") return kLightNormal;
  if (mode == "indicated") return kLightIndicated;
  // Any other text, including an empty one, switches the light off.
  return kLightOff;
}

void QuillonFramePairDevice::SendLightByte(uint8_t byte) {
  (void)VendorTx(GetRequestCode(quillon::kLogicalLightMode), &byte, 1);
}

// Returns true for a command that was carried out. False stands for a code not handled here, an
// exposure command that failed, or a parameter error.
bool QuillonFramePairDevice::PreCommand(kISDCommand code, CISParamGroup* group) {
  try {
    switch (static_cast<int>(code)) {
      case kISDSetBacklight:
        if (group != nullptr) {
          if (CISParam* mode = group->Find<std::string>("mode"))
            SendLightByte(LightModeByte(mode->Value<std::string>()));
          // Sent after the mode, so when a group holds both records, "on" has the last word.
          if (CISParam* on = group->Find<bool>("on"))
            SendLightByte(on->Value<bool>() ? kLightNormal : kLightOff);
        }
        SetLastResult(kISOk);
        return true;
      case kExposureSetCommand:
      case kExposureGetCommand: {
        const int result = HandleExposure(code, group);
        SetLastResult(result);
        return result == kISOk;
      }
      case kISDStartCapture:
      case kISDStartLiveview:
        // Capture and live view differ only in the render mode given to the processor.
        StartCapture(code == kISDStartCapture ? CISProcessor::kRenderNone
                                              : CISProcessor::kRenderSimple);
        SetLastResult(kISOk);
        return true;
      case kISDStopCapture:
      case kISDStopLiveview:
        SendLightByte(kLightOff);
        // The stop is only requested here, without waiting. The next StartCapture, or the
        // destructor, deals with the workers' end.
        CaptureFlag().Set(kISThreadStopRequest);
        ProcessorFlag().Set(kISThreadStopRequest);
        SetLastResult(kISOk);
        return true;
      default:
        return false;
    }
  } catch (const CISException& e) {
    // A parameter error becomes a plain false and leaves the last result untouched; other
    // exceptions go on to the caller.
    if (e.Code() == kISErrParam) return false;
    throw;
  }
}

int QuillonFramePairDevice::HandleExposure(kISDCommand code, CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  // SetExposure and GetExposure are the points where a model narrows the records it accepts, as
  // the DkR700 does.
  return static_cast<int>(code) == kExposureSetCommand ? SetExposure(group) : GetExposure(group);
}

int QuillonFramePairDevice::SetExposure(CISParamGroup* group) {
  return SetRecords(exposure_, group, kAllRecords);
}

int QuillonFramePairDevice::GetExposure(CISParamGroup* group) {
  return GetRecords(exposure_, group, kAllRecords);
}

bool QuillonFramePairDevice::StartCapture(int render_mode) {
  // Workers of an earlier start end first: a new worker must not find the
  // stop request meant for the old one.
  WaitForWorkerEnd(CaptureFlag(), clock());
  CaptureThread().JoinCurrent();
  // Must come before the thread starts: the flag may still read finished or stop request from the
  // last run, and the new worker would take that as its own.
  CaptureFlag().Set(kISThreadRun);
  StartCaptureThread();
  Processor().SetRenderMode(render_mode);
  // The functions and their parameters are in place before the processor starts. The capture
  // worker is already running by then, so frames may be waiting in the stream.
  if (!SetupProcessing(&Processor())) return false;
  // The processor's start ends its earlier worker and sets the flag to run
  // before the new worker looks.
  Processor().Start(&CaptureStream(), &ResultStream(), &ProcessorFlag());
  return true;
}

bool QuillonFramePairDevice::SetupProcessing(CISProcessor* processor) {
  if (processor == nullptr) return false;
  const CISParamT<std::string> preset("Preset", std::string(model_.preset));
  // A function of a group already registered (an earlier start) stays; the
  // new object is dropped, and the records are refreshed either way.
  processor->AddFunction(std::make_unique<CISFunctionMDR>());
  processor->SetFunctionParam(kISGroupPreprocess, preset);
  processor->AddFunction(std::make_unique<CISFunctionCompensate>());
  processor->SetFunctionParam(kISGroupCompensate, preset);
  // Lets a model add its own compensation values after the preset has been given.
  CompensationRecords(*processor);
  processor->AddFunction(std::make_unique<CISFunctionSensorAnalysis>());
  processor->SetFunctionParam(kISGroupAutoCapture, preset);
  // The analysis function sends its commands through the control interface.
  void* device = static_cast<ISDeviceControl*>(this);
  // The pointer travels as void*, so the receiver must cast it back to ISDeviceControl and to no
  // other type. With several base classes the address can differ between them.
  processor->SetFunctionParam(kISGroupAutoCapture, CISParamT<void*>("DevicePtr", device));
  // Uses the start-up copy, not the live table, so a later exposure command does not change what
  // the analysis function is given.
  processor->SetFunctionParam(kISGroupAutoCapture,
                              CISParamT<int>("exp_normalhigh", startup_copy_.normal_high.exposure));
  return true;
}

void QuillonFramePairDevice::CompensationRecords(CISProcessor&) {}

template <size_t N>
std::array<uint8_t, N> QuillonFramePairDevice::CalibrationBlock(int address) {
  std::array<uint8_t, N> block{};
  // A failed read is no data: the fields then take their erased defaults.
  if (ReadEeprom(address, block.data(), static_cast<int>(N)) != kISOk) block.fill(0xFF);
  return block;
}

void QuillonFramePairDevice::ReadHardwareVersion() {
  std::array<uint8_t, 4> version{};
  (void)ReadEeprom(4, version.data(), 4);
  SetHWVersion(quillon::HardwareVersionText(version));
}

std::optional<quillon::DeviceInfoBlock> QuillonFramePairDevice::ReadInfoBlock() {
  quillon::DeviceInfoBlock block{};
  // The request code is passed directly, without the model's request map.
  if (VendorRx(quillon::kDeviceInfoBlockRequest, block.data(), static_cast<int>(block.size())) !=
      kISOk)
    return std::nullopt;
  return block;
}

void QuillonFramePairDevice::ReadDeviceInfo() {
  // If the request fails, the version and date set before stay. The build time and device name are
  // not stored here; the dump text reads the block again for them.
  if (const auto block = ReadInfoBlock()) {
    const quillon::DeviceInfoTexts texts = quillon::ParseDeviceInfoBlock(*block);
    SetFWVersion(texts.version);
    SetFWDate(texts.build_date);
  }
}

void QuillonFramePairDevice::ReadSerial(bool printable_only) {
  std::array<uint8_t, kSerialBytes> serial{};
  // A failed request leaves the serial number as it was instead of clearing it.
  if (VendorRx(GetRequestCode(quillon::kLogicalSerial), serial.data(), kSerialBytes) != kISOk)
    return;
  SetSerialNumber(printable_only ? quillon::PrintableSerialText(serial)
                                 : quillon::SerialText(serial));
}

void QuillonFramePairDevice::PutEffectiveFrame() {
  const auto block =
      CalibrationBlock<quillon::kCalibrationBlockBytes>(quillon::kEffectiveBlockAddress);
  // An erased field falls back to the current image size, so an erased DkR600 gives 896 and 432.
  // The DkR550 does not use this function: its bytes from 96 hold the normal-high entry instead.
  const quillon::EffectiveFrame ef = quillon::EffectiveFrameOf(block, ImageWidth(), ImageHeight());
  Processor().SetFunctionParam(kISGroupCompensate, CISParamT<int>("EFWidth", ef.width));
  Processor().SetFunctionParam(kISGroupCompensate, CISParamT<int>("EFHeight", ef.height));
}

// DkR600.

CDeviceDkR600::~CDeviceDkR600() { StopWorkers(); }

bool CDeviceDkR600::Init(int) {
  ReadHardwareVersion();
  ReadDeviceInfo();
  ExposureTableRef().Set(quillon::ExposureFromCalibration(
      CalibrationBlock<quillon::kCalibrationBlockBytes>(quillon::kExposureBlockAddress)));
  // Must follow the table's Set, or the copy would keep the model's initial normal-high of 0
  // instead of the calibrated one (600 when erased).
  TakeStartupCopy();
  PutEffectiveFrame();
  ReadSerial(/*printable_only=*/false);
  CollectScannerData();
  return true;
}

namespace {

// The reader refers to the device and must not outlive it. It turns a failed read into an empty
// optional, which makes the dump leave out that group.
quillon::MemoryReader ReaderOf(ISDeviceQuillon& device) {
  return [&device](int address, int length) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
    if (device.ReadEeprom(address, bytes.data(), length) != kISOk) return std::nullopt;
    return bytes;
  };
}

}  // namespace

std::string CDeviceDkR600::GetEepromDumpText() {
  // The firmware block is requested before the memory reads, since arguments are evaluated before
  // the call, though its lines come last in the text.
  return quillon::DkR600DumpText(ReaderOf(*this), ReadInfoBlock());
}

// DkR700.

CDeviceDkR700::~CDeviceDkR700() { StopWorkers(); }

// Pushes the frame as read, replacing the base's transpose.
void CDeviceDkR700::Deliver(CISImage&) {}

bool CDeviceDkR700::Init(int) {
  ReadHardwareVersion();
  ReadDeviceInfo();
  // Entries other than normal become 0 here, so the start-up copy holds a normal-high exposure of
  // 0.
  ExposureTableRef().Set(quillon::DkR700ExposureFromCalibration(
      CalibrationBlock<quillon::kDkR700ExposureBytes>(quillon::kExposureBlockAddress)));
  TakeStartupCopy();
  PutEffectiveFrame();
  ReadSerial(/*printable_only=*/true);
  CollectScannerData();
  return true;
}

std::string CDeviceDkR700::GetEepromDumpText() {
  return quillon::DkR700DumpText(ReaderOf(*this), ReadInfoBlock());
}

int CDeviceDkR700::SetExposure(CISParamGroup* group) {
  // The restriction covers the single records; a whole "EXPOSURE" table still sets all six
  // entries.
  return SetRecords(ExposureTableRef(), group, kNormalRecords);
}

int CDeviceDkR700::GetExposure(CISParamGroup* group) {
  return GetRecords(ExposureTableRef(), group, kNormalRecords);
}

// DkR550.

CDeviceDkR550::CDeviceDkR550(std::shared_ptr<platform::usb::DeviceManager> manager)
    : CDeviceDkR600(kDkR550Model, std::move(manager)) {}

CDeviceDkR550::~CDeviceDkR550() { StopWorkers(); }

bool CDeviceDkR550::Init(int) {
  ReadHardwareVersion();
  ReadDeviceInfo();
  // Update rather than Set keeps the other fields of the initial table, among them the normal-high
  // exposure of 320 that the start-up copy then takes.
  ExposureTableRef().Update([](ExposureTable& t) {
    t.normal = {140, 0, 0};
    t.advanced.exposure = 80;
  });
  TakeStartupCopy();
  // Only the table takes the calibrated normal-high; the analysis function
  // keeps the start-up copy's.
  std::array<uint8_t, 4> b{};
  // For bytes 0, 200, 0xFF the table gets exposure 200 and gain 0, while the analysis function is
  // still given 320. A failed read or a nonzero first byte keeps 320 in both.
  if (ReadEeprom(96, b.data(), 4) == kISOk) {
    if (const auto entry = quillon::DkR550NormalHigh(b))
      ExposureTableRef().Update([&](ExposureTable& t) { t.normal_high = *entry; });
  }
  if (ReadEeprom(112, b.data(), 4) == kISOk) {
    if (const auto decenter = quillon::DkR550Decenter(b)) {
      // Kept in members because they are handed over later, when a capture start sets up the
      // processing.
      decenter_x_ = decenter->x;
      decenter_y_ = decenter->y;
    }
  }
  ReadSerial(/*printable_only=*/false);
  CollectScannerData();
  return true;
}

std::string CDeviceDkR550::GetEepromDumpText() {
  return quillon::DkR550DumpText(ReaderOf(*this), ReadInfoBlock());
}

// Reads one byte at a time with two requests: the first sends the address, the second fetches the
// value. Their order matters, since the second names no address. After a failure the bytes before
// it are already in the buffer.
int CDeviceDkR550::ReadEeprom(int address, uint8_t* buffer, int length) {
  if (address < 0 || length < 0 || address + length > kMemoryEnd) return -1;
  if (buffer == nullptr) return kISErrNullArgument;
  for (int i = 0; i < length; ++i) {
    const uint8_t at = static_cast<uint8_t>(address + i);
    if (const int r = Link().send(quillon::kLogicalCalibrationAddress, &at, 1); r != kISOk)
      return r;
    if (const int r = Link().receive(quillon::kLogicalCalibrationValue, buffer + i, 1); r != kISOk)
      return r;
  }
  return kISOk;
}

int CDeviceDkR550::WriteEeprom(int address, const uint8_t* data, int length) {
  if (address < 0 || length < 0 || address + length > kMemoryEnd) return -1;
  if (data == nullptr) return kISErrNullArgument;
  // Each byte goes out in its own packet of address and value. A failure ends the loop, and the
  // bytes sent before it are not undone.
  for (int i = 0; i < length; ++i) {
    const uint8_t packet[2] = {static_cast<uint8_t>(address + i), data[i]};
    if (const int r = Link().send(quillon::kLogicalEepromPacket, packet, 2); r != kISOk) return r;
  }
  return kISOk;
}

// The base's I2C scheme over this model's register requests (21, 22).
quillon::QuillonLink CDeviceDkR550::I2cLink() const {
  quillon::QuillonLink link = Link();
  // Only these two logical requests are redirected; the others keep their number.
  const auto to_register = [](int logical) {
    if (logical == quillon::kLogicalEepromPacket) return quillon::kLogicalRegisterPacket;
    if (logical == quillon::kLogicalEepromData) return quillon::kLogicalRegisterData;
    return logical;
  };
  // The original function is captured by value, so the wrapper calls it and not itself, and stays
  // usable after this function returns.
  link.send = [send = Link().send, to_register](int logical, const uint8_t* d, int n) {
    return send(to_register(logical), d, n);
  };
  link.receive = [receive = Link().receive, to_register](int logical, uint8_t* b, int n) {
    return receive(to_register(logical), b, n);
  };
  return link;
}

int CDeviceDkR550::ReadRegisters(int address, uint8_t* buffer, int length) {
  // The same block transfer as for the EEPROM; the link alone makes it reach the registers.
  return quillon::ReadEepromBlock(I2cLink(), GetI2CAddress(), address, buffer, length);
}

int CDeviceDkR550::WriteRegisters(int address, const uint8_t* data, int length) {
  return quillon::WriteEepromBlock(I2cLink(), GetI2CAddress(), address, data, length);
}

uint8_t CDeviceDkR550::LightModeByte(const std::string& mode) const {
  // "indicated" switches the light off on this model, where the base has a byte of its own for it.
  return mode == "normal" ? kLightNormal : kLightOff;
}

// A flip keeps the width and height, unlike the base's transpose.
void CDeviceDkR550::Deliver(CISImage& image) { image.FlipVertical(); }

// Called on each capture start by SetupProcessing. The offsets are those Init found.
void CDeviceDkR550::CompensationRecords(CISProcessor& processor) {
  processor.SetFunctionParam(kISGroupCompensate, CISParamT<int>("decenterX", decenter_x_));
  processor.SetFunctionParam(kISGroupCompensate, CISParamT<int>("decenterY", decenter_y_));
}

}  // namespace diag
