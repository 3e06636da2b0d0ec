/*
 * Drives a Quillon scanner from commands down to files of diagnosis data. A command runs on the
 * caller's thread or on a posted one; both ways meet in ExecuteCommand(), which offers it to the
 * model's PreCommand() before taking the device lock and calling HandleCommand(). A start command
 * launches the capture worker, which pushes frames into the capture stream, and the processor,
 * which turns that stream into the result stream that kISDGetSingleImage pops from. Two thread
 * flags carry the run and stop requests to worker and processor. Models change the behaviour
 * through virtual hooks such as ReadImage(), Capture() and GetRequestCode().
 */
#include "diag/quillon/is_device_quillon.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "diag/common/diagnosis_file_name.h"
#include "diag/common/trace_log.h"
#include "diag/quillon/block_access.h"
#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/scanner_collection.h"

namespace diag {
namespace {

constexpr const char* kSourcePath = "Source\\Quillon\\ISDeviceQuillon";
constexpr uint8_t kI2CAddress = 0xAE;
constexpr int kWorkerStartPauseMs = 1;
constexpr int kIdlePollMs = 100;
constexpr int kAfterCapturePauseMs = 10;

// The self-pointer test of code 700: a function object keeps its own
// address in a word of its own; any other object holds something else
// there. The word is read as bytes, never through the object's type, since
// the address may not point at a function at all. Where that word lies is
// learnt once from a real function object.
size_t SelfPointerOffset() {
  // The static local is initialised once, even when several threads arrive together. The search
  // steps by pointer alignment because a pointer member can lie nowhere else. If no word matches,
  // the result is sizeof probe, which cannot be a real offset.
  static const size_t offset = [] {
    const CISFunction probe("", 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&probe);
    for (size_t at = 0; at + sizeof(void*) <= sizeof probe; at += alignof(void*)) {
      const void* word = nullptr;
      std::memcpy(&word, bytes + at, sizeof word);
      if (word == probe.Self()) return at;
    }
    return sizeof probe;
  }();
  return offset;
}

bool IsFunctionObject(const void* address) {
  const size_t at = SelfPointerOffset();
  // This catches the not-found offset: sizeof(CISFunction) plus one pointer is past the end of the
  // object, so every address is then refused instead of being read out of bounds.
  if (at + sizeof(void*) > sizeof(CISFunction)) return false;
  const void* word = nullptr;
  std::memcpy(&word, static_cast<const unsigned char*>(address) + at, sizeof word);
  return word == address;
}

bool IsIdle(int status) { return status == kISThreadIdle || status == kISThreadPause; }

// The light goes through the command path rather than straight to VendorTx, so a model that takes
// the command in PreCommand() handles it here as well.
int SendLight(ISDeviceQuillon& device, bool on) {
  return device.SendCommand(kISDSetBacklight, CISParamT<bool>("on", on));
}

// The console line of one diagnosis file: the user is told of a file that
// is not there as well as of one that is.
std::string GeneratedLine(const std::string& name, int result) {
  return "  '" + name + (result == kISOk ? "' file is generated\n" : "' file cannot be written\n");
}

}  // namespace

// The base class is initialised first, so it gets its copy of manager before the member moves the
// pointer away, and clock() is ready when processor_ asks for it.
ISDeviceQuillon::ISDeviceQuillon(std::shared_ptr<platform::usb::DeviceManager> manager)
    : ISDeviceUSB_CyUSB(manager), manager_(std::move(manager)), processor_(clock()) {
  SetDeviceName("Quillon Series");
  SetControlTimeouts(kControlTimeoutMs, kControlTimeoutMs);
  // The cast to size_t comes before the multiplication, so the product is not computed in int.
  ReserveFrameBuffer(size_t(raw_width_) * raw_height_ + size_t(trailer_length_));
  capture_flag_.Set(kISThreadIdle);
  processor_.SetRenderMode(CISProcessor::kRenderNone);
  RegisterTrackCategory(kTrackCategory, "QUILLON_USB");
  // The link callbacks capture this and look up the request code on each call, not now. A virtual
  // call in this constructor would reach the base map, whereas a call made later reaches the
  // override of the finished model.
  link_.send = [this](int logical, const uint8_t* data, int length) {
    return VendorTx(GetRequestCode(logical), data, length);
  };
  link_.receive = [this](int logical, uint8_t* buffer, int length) {
    return VendorRx(GetRequestCode(logical), buffer, length);
  };
  link_.bulk_read = [this](uint8_t* buffer, int length) { return BulkRead(buffer, length); };
  link_.sleep = [this](int ms) { SleepMilliseconds(clock(), ms); };
}

// The workers have to end before the USB side is shut down, since they still send requests.
// Derived members are already gone at this point, so a model whose hooks the worker calls needs
// StopWorkers() in its own destructor; a second call here then finds no capture worker and returns
// early from that step.
ISDeviceQuillon::~ISDeviceQuillon() {
  StopWorkers();
  ISDeviceUSB_CyUSB::Shutdown();
}

void ISDeviceQuillon::StopWorkers() {
  // The worker is asked to stop before it is joined: joining a worker that
  // was never told to stop would wait forever.
  StopCaptureWorker();
  WaitForPostedCommands();
  // A posted command may have started a new capture meanwhile.
  StopCaptureWorker();
  // The processor is only asked to stop; this function does not wait for it.
  processor_flag_.Set(kISThreadStopRequest);
}

// The result of the query is dropped and speed starts at 0, so a query that writes nothing counts
// as not high speed. The byte goes back exactly as received: an answer of 2 sets the high-speed
// value to 1 but is echoed as 2. The return value is that of the echo alone.
int ISDeviceQuillon::OnOpened() {
  uint8_t speed = 0;
  VendorRx(quillon::kSpeedQueryRequest, &speed, 1);
  set_high_speed(speed != 0 ? 1 : 0);
  return VendorTx(quillon::kSpeedEchoRequest, &speed, 1);
}

void ISDeviceQuillon::SetCollectionSettings(QuillonCollectionSettings settings) {
  collection_ = std::move(settings);
}

std::string ISDeviceQuillon::CollectionPath(const std::string& file_name) const {
  // The working folder is named by the bare name, as the user sees it.
  if (collection_.folder.empty() || collection_.folder == ".") return file_name;
  // A folder "logs" and a file "a" give "logs/a"; the folder is expected without a trailing slash.
  return collection_.folder + "/" + file_name;
}

void ISDeviceQuillon::Console(std::string_view text) const {
  if (collection_.console) {
    collection_.console(text);
  } else {
    // A string_view need not end in a zero byte, so the length is passed explicitly. The flush
    // shows progress lines at once, although collection sleeps between them.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void ISDeviceQuillon::SetRawGeometry(int raw_width, int raw_height, int trailer_length) {
  raw_width_ = raw_width;
  raw_height_ = raw_height;
  trailer_length_ = trailer_length;
  // The frame buffer must follow the raw size, or a read of the new length would not fit: 16 by 10
  // with a trailer of 4 reserves 164 bytes. SetImageGeometry() concerns the delivered image and
  // leaves the buffer alone.
  ReserveFrameBuffer(size_t(raw_width) * raw_height + size_t(trailer_length));
}

void ISDeviceQuillon::SetImageGeometry(int width, int height) {
  image_width_ = width;
  image_height_ = height;
}

// Hooks.

bool ISDeviceQuillon::PreCommand(kISDCommand, CISParamGroup*) { return false; }

void ISDeviceQuillon::SetImageSize(int, int width) { image_width_ = width; }

void ISDeviceQuillon::GetImageSize(int* width, int* height) {
  if (width != nullptr) *width = image_width_;
  if (height != nullptr) *height = image_height_;
}

uint8_t ISDeviceQuillon::GetRequestCode(int logical) {
  return quillon::RequestCodeOf(quillon::RequestMap::kBase, logical);
}

// The base knows no frame format. Without an override, Capture() passes this error on and the
// capture worker ends after its first pass.
int ISDeviceQuillon::ReadImage(CISImage*, int) { return kISErrNotSupported; }

int ISDeviceQuillon::ReadEeprom(int address, uint8_t* buffer, int length) {
  return quillon::ReadEepromBlock(link_, GetI2CAddress(), address, buffer, length);
}

int ISDeviceQuillon::WriteEeprom(int address, const uint8_t* data, int length) {
  return quillon::WriteEepromBlock(link_, GetI2CAddress(), address, data, length);
}

int ISDeviceQuillon::ReadRegisters(int address, uint8_t* buffer, int length) {
  return quillon::ReadRegisterBlock(link_, address, buffer, length);
}

int ISDeviceQuillon::WriteRegisters(int address, const uint8_t* data, int length) {
  return quillon::WriteRegisterBlock(link_, address, data, length);
}

uint8_t ISDeviceQuillon::GetI2CAddress() { return kI2CAddress; }

int ISDeviceQuillon::GetConstantInt(int) { return -1; }

std::string ISDeviceQuillon::GetEepromDumpText() { return {}; }

// A frame reaches the stream only when ReadImage() succeeds within kCaptureTries. Any other
// result, including -1 for a missing stream, goes back to the worker, which ends its loop on it.
int ISDeviceQuillon::Capture(CISFrameStream* stream, CISThreadFlag*) {
  if (stream == nullptr) return -1;
  CISImage image;
  const int result = ReadImage(&image, kCaptureTries);
  if (result == kISOk) {
    TrackImage(image.Data(), image.Width(), image.Height(), "capture", kTrackCategory, __LINE__,
               kSourcePath);
    stream->Push(image);
  }
  return result;
}

// Capture worker.

void ISDeviceQuillon::StartCaptureThread() {
  CaptureThread().Start(CaptureThreadProc, this, &CaptureStream(), &capture_flag_);
}

// Body of the capture worker: light on, then one Capture() per pass until the flag asks for a stop
// or a capture fails. If the light command fails, no capture is tried, but the flag still says
// finished.
void CaptureThreadProc(ISDeviceQuillon* device, CISFrameStream* stream, CISThreadFlag* flag) {
  if (device == nullptr) return;
  platform::Clock& clock = device->clock();
  if (SendLight(*device, true) != kISOk) {
    CISThreadFlag::Set(flag, kISThreadFinished);
    return;
  }
  SleepMilliseconds(clock, kWorkerStartPauseMs);
  for (;;) {
    // Without a flag nobody could stop the loop, so a null flag counts as a stop request and no
    // frame is taken.
    const int status = flag != nullptr ? flag->Get() : kISThreadStopRequest;
    if (status == kISThreadStopRequest) break;
    if (IsIdle(status)) {
      // The light stays on while the worker is paused. A stop request that arrives during this
      // sleep is noticed up to 100 ms later.
      SleepMilliseconds(clock, kIdlePollMs);
      continue;
    }
    const int result = device->Capture(stream, flag);
    SleepMilliseconds(clock, kAfterCapturePauseMs);
    if (result != kISOk) break;
  }
  // The light goes off before the flag says finished, so whoever sees that status finds the
  // worker's last light command already sent.
  SendLight(*device, false);
  CISThreadFlag::Set(flag, kISThreadFinished);
}

// Must not be called with the device lock held: the join waits for the worker's closing light
// command, which may need that lock. Without a current worker the flag is left untouched.
void ISDeviceQuillon::StopCaptureWorker() {
  if (CaptureThread().Current() == nullptr) return;
  capture_flag_.Set(kISThreadStopRequest);
  CaptureThread().JoinCurrent();
}

// Data collection.

int ISDeviceQuillon::WriteSystemInfoFile(const std::string& file_name) {
  const std::string text =
      collection_.system_text ? collection_.system_text() : quillon::MachineSystemText();
  const std::string path = CollectionPath(file_name);
  const int result = quillon::WriteTextFile(path, quillon::TextKind::kSystem, text);
  // The result is noted for a failed write too, so the list of diagnosis files also holds the ones
  // that could not be written.
  DiagnosisFiles().Note(path, result);
  return result;
}

int ISDeviceQuillon::WriteDeviceInfoFile(const std::string& file_name) {
  const std::vector<quillon::DriverEntry> drivers =
      collection_.drivers ? collection_.drivers() : quillon::MakerDrivers(*manager_);
  const std::string text =
      quillon::DeviceInfoText(DeviceName(), SerialNumber(), drivers, GetEepromDumpText());
  const std::string path = CollectionPath(file_name);
  const int result = quillon::WriteTextFile(path, quillon::TextKind::kDevice, text);
  DiagnosisFiles().Note(path, result);
  return result;
}

// Reads its frame on the calling thread, so the capture worker must not be running beside it. A
// frame that cannot be read only leaves out the image file; the light is still switched off and
// the closing line printed.
void ISDeviceQuillon::CollectScannerData() {
  platform::Clock& clock = this->clock();
  const std::string system_name = common::DiagnosisFileName(DeviceName(), SerialNumber(), "sys");
  WriteSystemInfoFile(system_name);
  const std::string device_name = common::DiagnosisFileName(DeviceName(), SerialNumber(), "dev");
  const int device_result = WriteDeviceInfoFile(device_name);
  Console("\n  Now collecting scanner data ...\n\n");
  SleepMilliseconds(clock, 30);
  Console(GeneratedLine(device_name, device_result));
  SendLight(*this, true);
  SleepMilliseconds(clock, 200);
  // A single try, unlike the kCaptureTries of a normal capture.
  if (ReadImage(&work_image_, 1) == kISOk) {
    const std::string image_name = common::DiagnosisFileName(DeviceName(), SerialNumber(), "i");
    const std::string image_path = CollectionPath(image_name);
    const int image_result = quillon::WriteImageFile(image_path, work_image_);
    DiagnosisFiles().Note(image_path, image_result);
    SleepMilliseconds(clock, 30);
    Console(GeneratedLine(image_name, image_result));
  }
  SendLight(*this, false);
  Console("\n  Done...\n");
}

// Commands.

int ISDeviceQuillon::Command(kISDCommand code, CISParamGroup* group) {
  if (group != nullptr) {
    // For a posted command kISOk means only that it was started; its own outcome ends up in the
    // last result. The group is handed on as a pointer, so it has to stay valid until the command
    // has run.
    if (CISParam* post = group->Find<bool>("post"); post != nullptr && post->Value<bool>()) {
      return PostCommand(code, group);
    }
  }
  return ExecuteCommand(code, group);
}

// Handlers get an empty group, not a null one, and some tell the two apart: in HandleCommand()
// kISDGetSingleImage answers kISErrMissingArgument for an empty group but kISOk for null.
int ISDeviceQuillon::CommandNoParams(kISDCommand code) {
  CISParamGroup empty;
  return ExecuteCommand(code, &empty);
}

int ISDeviceQuillon::PostCommand(kISDCommand code, CISParamGroup* group) {
  // Posts of one device run in order; the wait for earlier command threads
  // happens here, outside the device lock those threads need.
  std::lock_guard post(post_mutex_);
  // The two holders take turns, and each new thread remembers the one before it. With holders A
  // and B, the first post runs in A, the second in B remembering the first, the third in A again
  // remembering the second.
  CISThread& chosen = command_holders_[next_holder_];
  if (ISThreadHandle other = command_holders_[other_holder_].Current()) chosen.Remember(other);
  chosen.Start(CommandThreadProc, this, code, group);
  std::swap(next_holder_, other_holder_);
  return kISOk;
}

// Holding post_mutex_ keeps new posts out while both holders are joined. The caller must not hold
// the device lock, which the joined commands may be waiting for.
void ISDeviceQuillon::WaitForPostedCommands() {
  std::lock_guard post(post_mutex_);
  for (CISThread& holder : command_holders_) holder.JoinAll();
}

void CommandThreadProc(ISDeviceQuillon* device, kISDCommand code, CISParamGroup* group) {
  if (device == nullptr) return;
  try {
    device->ExecuteCommand(code, group);
  } catch (const CISException& e) {
    // Nobody waits for a posted command: its failure stays in the last result.
    CISException copy = e;
    copy.Report();
    // ExecuteCommand() stores kISErrParam itself and rethrows other codes before it reaches its
    // own Store(), so they are recorded here.
    device->SetLastResult(e.Code());
  }
}

int ISDeviceQuillon::ExecuteCommand(kISDCommand code, CISParamGroup* group) {
  const DeviceCommandResult::Scope command(last_result_);
  // This hook runs without the device lock. A model that returns true has dealt with the command
  // completely, and its result is taken from what last_result_ holds for this thread.
  if (PreCommand(code, group)) return last_result_.ThisThreads();
  // A start stops a running capture worker first, waiting for it outside
  // the device lock: the worker's light command may need that lock.
  const bool start = code == kISDStartCapture || code == kISDStartLiveview;
  std::unique_lock lock(*this, std::defer_lock);
  for (;;) {
    if (start) StopCaptureWorker();
    lock.lock();
    // The check is repeated under the lock because another thread may have started a worker after
    // StopCaptureWorker() returned. Joining that worker here would mean waiting with the lock
    // held, so the lock is released and the round begins again.
    if (!start || CaptureThread().Current() == nullptr) break;
    lock.unlock();  // another start came in between
  }
  int result = kISOk;
  try {
    result = HandleCommand(code, group);
  } catch (const CISException& e) {
    // The lock is given up before the exception travels on. Only a parameter error becomes a
    // return value; other codes reach the caller as exceptions.
    lock.unlock();
    if (e.Code() != kISErrParam) throw;
    result = kISErrParam;
  }
  if (lock.owns_lock()) lock.unlock();
  last_result_.Store(result);
  return result;
}

int ISDeviceQuillon::HandleCommand(kISDCommand code, CISParamGroup* group) {
  switch (code) {
    case kISDSetBacklight: {
      CISParam* on = group != nullptr ? group->Find<bool>("on") : nullptr;
      if (on != nullptr) {
        // The device's byte is inverted: "on" true sends 0 and false sends 1. The transfer result
        // is not passed on, so this handler answers kISOk either way.
        const uint8_t byte = on->Value<bool>() ? 0 : 1;
        VendorTx(GetRequestCode(quillon::kLogicalLight), &byte, 1);
      }
      return kISOk;
    }
    case kISDSetFunctionParam:
      if (group != nullptr) {
        processor_.SetFunctionParams(group);
        processor_.RequestReset(0);
      }
      return kISOk;
    case kISDGetSingleImage: {
      if (group == nullptr) return kISOk;
      CISParam* container = group->Find<void*>("container");
      if (container == nullptr) return kISErrMissingArgument;
      auto* image = static_cast<CISImage*>(container->Value<void*>());
      if (image == nullptr) return kISErrNullArgument;
      // The image comes from the processor's output, not from the raw capture stream, and is
      // written into the object the caller supplied.
      return ResultStream().Pop(*image);
    }
    case kISDGetFunctionParam:
      if (group != nullptr) processor_.GetFunctionParams(group);
      return kISOk;
    case kISDStartCapture:
      return StartCapture(CISProcessor::kRenderNone);
    case kISDStartLiveview:
      return StartCapture(CISProcessor::kRenderSimple);
    case kISDStopCapture:
      // This returns without waiting for the worker, and the processor keeps running.
      // kISDStopLiveview below flags both.
      capture_flag_.Set(kISThreadStopRequest);
      return kISOk;
    case kISDStopLiveview:
      capture_flag_.Set(kISThreadStopRequest);
      processor_flag_.Set(kISThreadStopRequest);
      return kISOk;
    case kISDUnnamed304: {
      const int status = capture_flag_.Get();
      const bool capturing = status == kISThreadRun || status == 2 || status == kISThreadPause;
      // Restarts processing alone, for instance after command 305 ended it during a capture. While
      // the processor flag still holds the stop request, ProcessorEnded() is false and nothing is
      // restarted.
      if (capturing && ProcessorEnded()) RestartProcessor();
      return kISOk;
    }
    case kISDUnnamed305:
      processor_flag_.Set(kISThreadStopRequest);
      return kISOk;
    case kISDSetVariable: {
      int result = kISOk;
      for (int i = 0; group != nullptr && i < group->Count(); ++i) {
        result = SetVariableCommand(group->GetAt(i));
        // The loop ends at the first record that is accepted, so later ones are not tried. If none
        // is accepted, the result of the last one is returned; an empty or null group gives kISOk.
        if (result == kISOk) break;
      }
      return result;
    }
    case kISDSetCallback:
      return SetOverlayCallback(group);
    case kISDGetString:
    case kISDGetInt:
    case kISDGetDouble:
      return GetValueCommand(code, group);
    case kISDGetVariable:
      return GetVariableCommand(group);
    case kISDInsertFunction:
      return InsertFunction(group);
    default:
      return kISErrNoHandler;
  }
}

// Expects that the previous worker has been joined, as ExecuteCommand() ensures for start
// commands. Setting the flag to run beside an old worker would wipe out its stop request.
int ISDeviceQuillon::StartCapture(int render_mode) {
  // The flag says "run" before the worker first looks at it, so a worker
  // never mistakes the previous stop for its own.
  capture_flag_.Set(kISThreadRun);
  StartCaptureThread();
  // The render mode is set before the processor is restarted, so the new run begins with it.
  processor_.SetRenderMode(render_mode);
  RestartProcessor();
  return kISOk;
}

bool ISDeviceQuillon::ProcessorEnded() const {
  const int status = processor_flag_.Get();
  return status == kISThreadIdle || status == kISThreadFinished;
}

void ISDeviceQuillon::RestartProcessor() {
  // A processor still running from an earlier start (a stop of the capture
  // alone leaves it running) is stopped and joined by the start itself.
  processor_.Start(&CaptureStream(), &ResultStream(), &processor_flag_);
}

// On success the processor takes ownership through a unique_ptr, so the object must come from new
// and the caller must not delete it. On an error return it still belongs to the caller.
int ISDeviceQuillon::InsertFunction(CISParamGroup* group) {
  if (group == nullptr) return kISErrNullArgument;
  CISParam* record = group->Find<void*>("new_fn");
  if (record == nullptr) return kISErrNullArgument;
  auto* function = static_cast<CISFunction*>(record->Value<void*>());
  // The self pointer tells a function object from any other address.
  if (function == nullptr || !IsFunctionObject(function)) return kISErrNullArgument;
  CISParam* at = group->Find<int>("at");
  const int position = at != nullptr ? at->Value<int>() : -1;
  // The new function is numbered after the flagged ones: with two of them it gets 3. Without an
  // "at" record the position is -1.
  processor_.InsertFunction(static_cast<uint32_t>(processor_.CountFlaggedFunctions() + 1),
                            std::unique_ptr<CISFunction>(function), position);
  return kISOk;
}

int ISDeviceQuillon::SetOverlayCallback(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  CISParam* record = group->Find<void*>("overlayCallback");
  if (record == nullptr) return kISErrMissingArgument;
  // The pointer is passed on without a null test; only a missing record is an error.
  processor_.SetRendererParam(CISParamT<void*>("overlayCallback", record->Value<void*>()));
  return kISOk;
}

}  // namespace diag
