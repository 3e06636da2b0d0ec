/*
 * Turns command codes with parameter groups into packets for a Tarnholt scanner and runs the
 * thread that captures its images. A command enters through Command, runs on the caller's thread
 * or a posted one, and reaches its handler in Dispatch with the device lock held. Handlers send
 * through link_, which reads and writes on this device's own pipes, or pass work to processor_.
 * The capture worker pushes frames into the capture stream, processor_ moves them to the result
 * stream, and GetSingleImage pops them there. Worker and commands meet in capture_status_; a new
 * start must first have the old worker stopped and joined.
 */
#include "diag/tarnholt/is_device_tarnholt.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "diag/common/is_exception.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"
#include "diag/tarnholt/is_function_pre_process.h"
#include "diag/tarnholt/is_function_test_finger.h"
#include "diag/tarnholt/tarnholt_capture_modes.h"
#include "diag/tarnholt/tarnholt_commands.h"

namespace diag::tarnholt {
namespace {

constexpr int kLastConstantIndex = 41;
constexpr int kLightSettleMs = 500;
// A paused worker looks at its flag once per interval, so it may take about this long to notice a
// stop request.
constexpr int kIdlePollMs = 100;
constexpr char kCaptureSource[] = "Source\\Tarnholt\\ISDeviceTarnholt";
// Largest piece read while dropping data the device queued behind a header
// that was refused.
constexpr int kDrainPiece = 65536;
// How long a drain waits for more of what the device queued.
constexpr uint32_t kDrainQuietMs = 250;
// The largest image a header may announce, 8192 x 8192, in such pieces.
constexpr int kMaxDrainPieces = 8192 * 8192 / kDrainPiece + 1;

// GetUtcDate counts years from 1900, so a year of 124 becomes 2024; month and day are passed on
// unchanged. A failed clock read gives no date instead of a wrong one.
std::optional<UtcDate> SystemUtcDate() {
  short year = 0;
  char month = 0;
  char day = 0;
  if (!GetUtcDate(&year, &month, &day)) return std::nullopt;
  return UtcDate{1900 + year, month, day};
}

// Null comes back both for a missing parameter and for one that holds null, so callers need a
// single check. The group stores a plain void*, so T must be the type the caller really put there;
// nothing here can verify it.
template <typename T>
T* FindPointer(CISParamGroup& group, std::string_view name) {
  CISParam* p = group.Find<void*>(name);
  return p == nullptr ? nullptr : static_cast<T*>(p->Value<void*>());
}

}  // namespace

// The device lock for one command, recursive for the holding thread.
class ISDeviceTarnholt::DeviceLock {
 public:
  explicit DeviceLock(ISDeviceTarnholt& device) : device_(device) { device_.LockDevice(); }
  ~DeviceLock() { device_.UnlockDevice(); }
  // A copy would call UnlockDevice twice for one LockDevice and release the lock while its holder
  // still counts on it.
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  ISDeviceTarnholt& device_;
};

// The link gets *this because the device is itself the pair of pipes the packets travel through.
// The read limit given to link_ is the same one set on the transport below, and the two should
// change together. The date source is a replaceable function; WriteNvmSettings also copes with an
// empty one.
ISDeviceTarnholt::ISDeviceTarnholt(std::shared_ptr<platform::usb::DeviceManager> manager,
                                   platform::Clock& clock)
    : ISDeviceUSB_WDM(std::move(manager)),
      clock_(clock),
      link_(*this, kDefaultMaxBulkRead),
      processor_(clock),
      capture_mode_(kNoCaptureMode),
      date_source_(SystemUtcDate) {
  background_.SetResizable(true);
  SetDeviceIndex(-1);
  SetPipeNumbers(0, 1);
  SetTimeouts(kDefaultTimeoutMs, kDefaultTimeoutMs);
  SetMaxBulkRead(kDefaultMaxBulkRead);
  SetDeviceName(kTarnholtDeviceName);
  capture_status_.Set(kISThreadIdle);
  Params().AddWithValue<bool>("haveValidBG", false);
  Params().AddWithValue<bool>("needBGImage", true);
  Params().AddWithValue<bool>("getBGSuccessful", false);
  (void)RegisterTrackCategory(kTarnholtTrackCategory, "TARNHOLT_USB");
}

ISDeviceTarnholt::~ISDeviceTarnholt() {
  // A caller that did not stop capture first would wait here for ever:
  // ask the worker to stop, then wait for it.
  capture_status_.Set(kISThreadStopRequest);
  CaptureThread().JoinCurrent();
  // Posted commands work on a raw pointer to this device, so they have to return before its
  // members are destroyed.
  JoinPostedCommands();
  Shutdown();
}

// ---- Locks -------------------------------------------------------------

void ISDeviceTarnholt::LockDevice() {
  // Comparing the owner without holding the lock works because only this thread ever stores its
  // own id: if the ids match, the lock is already ours, and a change made by another thread can
  // only show some other id.
  const std::thread::id me = std::this_thread::get_id();
  if (lock_owner_.load() == me) {
    ++lock_depth_;
    return;
  }
  Lock();
  // Owner and depth are written only once Lock has returned. The depth needs no protection of its
  // own, since only the holding thread touches it.
  lock_owner_.store(me);
  lock_depth_ = 1;
}

void ISDeviceTarnholt::UnlockDevice() {
  // Only the outermost unlock releases: after two LockDevice calls the depth is 2, the first
  // unlock leaves 1 and returns, the second reaches 0 and goes on.
  if (--lock_depth_ > 0) return;
  // The owner is cleared while the lock is still held. After Unlock, this store could wipe out the
  // id that the next holder has just written.
  lock_owner_.store(std::thread::id());
  Unlock();
}

void ISDeviceTarnholt::ResetReadPipe() {
  // The transport resets its IN pipe after any failed read: read on until
  // the device has nothing more, which drops what it queued and ends with
  // that reset.
  // A device that never stops sending cannot hold the caller for ever.
  // What the device queued comes at once: a short quiet time ends the drain,
  // not a full read timeout held under the transfer lock.
  std::vector<unsigned char> scratch(kDrainPiece);
  // The bound is 1025 pieces: 8192 * 8192 / 65536 is 1024, plus one. Normally the loop ends
  // earlier, at the first read that does not answer kISOk.
  for (int piece = 0; piece < kMaxDrainPieces; ++piece) {
    if (ReadPipeWithin(scratch.data(), kDrainPiece, kDrainQuietMs) != kISOk) break;
  }
}

// ---- Commands ----------------------------------------------------------

int ISDeviceTarnholt::Command(kISDCommand code, CISParamGroup* group) {
  if (group != nullptr) {
    // A group without "post", or with it false, runs on the caller's thread. When it is true,
    // kISOk means only that the command was started, and the caller must keep the group alive
    // until it has finished, because the other thread works on the same pointer.
    if (CISParam* post = group->Find<bool>("post"); post != nullptr && post->Value<bool>()) {
      return PostCommand(code, group);
    }
  }
  return ExecuteCommand(code, group);
}

int ISDeviceTarnholt::CommandNoParams(kISDCommand code) {
  // An empty group is not the same as a null one: many handlers answer kISOk to null without doing
  // anything, while an empty group makes them report what is missing. kISDSetCaptureParam, for
  // instance, gives kISErrNullArgument here.
  CISParamGroup group;
  const int result = ExecuteCommand(code, &group);
  group.Clear();
  return result;
}

void CommandThreadProc(ISDeviceTarnholt* device, kISDCommand code, CISParamGroup* group) {
  // Nobody waits for this return value; ExecuteCommand itself stores the result of a dispatched
  // command in last_result_.
  if (device != nullptr) (void)device->ExecuteCommand(code, group);
}

void ISDeviceTarnholt::JoinPostedCommands() {
  for (CISThread& holder : command_threads_) holder.JoinAll();
}

int ISDeviceTarnholt::PostCommand(kISDCommand code, CISParamGroup* group) {
  // Earlier posted commands may need the device lock to finish.
  JoinPostedCommands();
  DeviceLock lock(*this);
  CISThread& current = command_threads_[current_holder_];
  current.Remember(command_threads_[other_holder_].Current());
  current.Start(CommandThreadProc, this, code, group);
  // The two holders take turns, so the next post starts its thread in the one not used now.
  std::swap(current_holder_, other_holder_);
  return kISOk;
}

int ISDeviceTarnholt::ExecuteCommand(kISDCommand code, CISParamGroup* group) {
  const DeviceCommandResult::Scope command(last_result_);
  // A command that PreCommand takes is finished at this point: its result is already in
  // last_result_, and neither the lock nor Dispatch follows.
  if (PreCommand(code, group)) return last_result_.ThisThreads();
  int result = kISOk;
  try {
    // The two start commands have to wait for the previous worker, which must not happen under the
    // device lock, so they get the lock through LockForStart. All other codes simply take it.
    const bool start = code == kISDStartCapture || code == kISDStartLiveview;
    std::optional<DeviceLock> lock;
    if (start) {
      if (!LockForStart(lock)) return kISErrInvalidMode;
    } else {
      lock.emplace(*this);
    }
    result = Dispatch(code, group);
  } catch (const CISException& e) {
    // Handlers fetch required parameters with Get, which throws when one is missing. Only that
    // kind of error becomes a result; any other exception travels on to the caller, and the store
    // into last_result_ below is skipped.
    if (e.Code() != kISErrParam) throw;
    result = kISErrParam;
  }
  last_result_.Store(result);
  return result;
}

bool ISDeviceTarnholt::LockForStart(std::optional<DeviceLock>& lock) {
  // A caller inside a command of its own cannot wait for the worker: the
  // worker may need the lock it holds.
  if (lock_owner_.load() == std::this_thread::get_id()) {
    // Waiting is impossible here, so a start issued from inside another command is refused with
    // kISErrInvalidMode as long as there is a worker. Without one, the lock is just taken one
    // level deeper.
    if (CaptureThread().Current() != nullptr) return false;
    lock.emplace(*this);
    return true;
  }
  // A running worker is stopped and joined outside the device lock, so that
  // a stop_capture can get in meanwhile and the worker's light command can
  // go through this dispatcher (the G10 sends it that way).
  for (;;) {
    StopCaptureWorker();
    lock.emplace(*this);
    // The worker is looked up again under the lock, because another start may have run between the
    // join and the lock. From here on no other start can get through Dispatch until this one gives
    // up the lock.
    if (CaptureThread().Current() == nullptr) return true;
    lock.reset();  // another start came in between
  }
}

void ISDeviceTarnholt::StopCaptureWorker() {
  if (CaptureThread().Current() == nullptr) return;
  // The request must come before the join: a running or paused worker keeps looping until it sees
  // the request or a frame fails, so joining first could wait without end.
  capture_status_.Set(kISThreadStopRequest);
  CaptureThread().JoinCurrent();
}

int ISDeviceTarnholt::Dispatch(kISDCommand code, CISParamGroup* group) {
  switch (code) {
    case kISDSetBacklight:
      return Backlight(group);
    case kISDSetCaptureParam:
      return SetCaptureParam(group);
    case kISDSetFunctionParam:
      if (group != nullptr) processor_.SetFunctionParams(group);
      return kISOk;
    case kISDSecureicTest:
      return SecureTest(group);
    case kISDSecureicRead:
      return SecureRead(group);
    case kISDGetBackground:
      return GetBackground();
    case kISDGetSingleImage:
      return GetSingleImage(group);
    case kISDGetFunctionParam:
      if (group != nullptr) processor_.GetFunctionParams(group);
      return kISOk;
    case kISDStartCapture:
      return StartCapture(false);
    case kISDStartLiveview:
      return StartCapture(true);
    case kISDStopCapture:
      return StopCapture(false);
    case kISDStopLiveview:
      return StopCapture(true);
    case kISDUnnamed304:
      return StartProcessorIfCapturing();
    case kISDUnnamed305:
      // This only raises the request; the command returns without waiting for the processor to
      // end.
      processor_status_.Set(kISThreadStopRequest);
      return kISOk;
    case kISDSetVariable:
      return SetVariables(group);
    case kISDSetCallback:
      return SetOverlayCallback(group);
    case kISDGetString:
    case kISDGetInt:
    case kISDGetDouble:
      return GetValueCommand(code, group);
    case kISDGetVariable:
      return GetVariableCommand(group);
    case kISDReadCisRegister:
    case kISDWriteCisRegister:
      // RegisterCommand answers just true or false, so the error code is fetched from
      // last_result_, where it was stored on this same thread. NvmCommand below works the same
      // way.
      return RegisterCommand(code, group) ? kISOk : last_result_.ThisThreads();
    case kISDReadNvmSettings:
    case kISDWriteNvmSettings:
    case kISDReadNvm:
    case kISDWriteNvm:
    case kISDReadNvmByte:
    case kISDWriteNvmByte:
      return NvmCommand(code, group) ? kISOk : last_result_.ThisThreads();
    case kISDModeSetting:
      return ModeSetting(group);
    case kISDCommandTest:
      return CommandTest(group);
    case kISDReset:
      return Reset(group);
    case kISDFirmwareUpdate:
      return FirmwareUpdate(group);
    default:
      return kISErrNoHandler;
  }
}

int ISDeviceTarnholt::LightCommand(bool on) {
  // No intensity is sent along, so Backlight uses the one stored in "BLU.intensity".
  return SendCommand(kISDSetBacklight, CISParamT<bool>("on", on));
}

int ISDeviceTarnholt::Backlight(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  const bool on = group->Get<bool>("on").Value<bool>();
  // A given intensity is stored first and read back below, so it also serves later commands that
  // carry only "on".
  if (CISParam* intensity = group->Find<unsigned short>("intensity")) {
    Params().Set<unsigned short>("BLU.intensity", intensity->Value<unsigned short>());
  }
  CISParam* level = Params().Find<unsigned short>("BLU.intensity");
  // With no intensity ever stored, nothing is sent, even when the light is to go off.
  if (level == nullptr) return kISErrMissingArgument;
  return link_.SendPacket(BacklightPacket(on, level->Value<unsigned short>()));
}

int ISDeviceTarnholt::SetCaptureParam(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  CISParam* mode = group->Find<std::string>("mode");
  if (mode == nullptr) return kISErrNullArgument;
  (void)SetCaptureMode(mode->Value<std::string>());  // a refused name still answers 0
  return kISOk;
}

int ISDeviceTarnholt::SecureTest(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  const bool test = group->Get<bool>("secureTEST").Value<bool>();
  std::array<uint32_t, 6> arguments{};
  for (size_t k = 0; k < arguments.size(); ++k) {
    const std::string name = "secureArg" + std::to_string(k + 1);
    // The arguments are read before the test flag is looked at, so a missing one is refused even
    // when secureTEST is false. Names count from 1: k = 0 reads "secureArg1".
    arguments[k] = group->Get<unsigned int>(name).Value<unsigned int>();
  }
  return test ? link_.SendPacket(SecureTestPacket(arguments)) : kISOk;
}

int ISDeviceTarnholt::SecureRead(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  (void)group->Get<bool>("secureRead");  // its presence is required
  auto* fuses = FindPointer<unsigned int>(*group, "ReadFuse");
  if (fuses == nullptr) return kISOk;
  TarnholtReply reply;
  const int result = link_.SendPacketReadReply({kCmdReadFuses, {}}, &reply, 1);
  // All words of the reply are copied, so the caller's array must have room for as many as
  // TarnholtReply holds. A failed read leaves it untouched.
  if (result == kISOk) std::copy(reply.words.begin(), reply.words.end(), fuses);
  return result;
}

int ISDeviceTarnholt::GetBackground() {
  // The mode has to be applied before the read, because ReadImage picks its image command from the
  // current capture mode. The earlier mode is not put back afterwards.
  const int applied = ApplyCaptureMode(1, 0);
  if (applied != kISOk) return applied;
  return ReadImage(&background_, 1);
}

int ISDeviceTarnholt::GetSingleImage(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  auto* container = FindPointer<CISImage>(*group, "container");
  if (container == nullptr) return kISErrMissingArgument;
  // The image comes from what the processor has delivered, not from the device, so no packet is
  // sent here.
  return ResultStream().Pop(*container);
}

int ISDeviceTarnholt::StartCapture(bool live_view) {
  // "Run" before the worker first looks: the stop that ended the previous
  // worker is still in the flag.
  capture_status_.Set(kISThreadRun);
  StartCaptureThread();
  // Live view starts the processor right away. A plain capture only prepares it, and frames go to
  // the capture stream until kISDUnnamed304 starts processing.
  processor_.SetRenderMode(live_view ? CISProcessor::kRenderSimple : CISProcessor::kRenderNone);
  processor_.AddFunction(std::make_unique<CISFunctionPreProcess>());
  if (live_view) {
    processor_.AddFunction(std::make_unique<CISFunctionTestFinger>());
    processor_.Start(&CaptureStream(), &ResultStream(), &processor_status_);
  }
  return kISOk;
}

int ISDeviceTarnholt::StopCapture(bool live_view) {
  (void)link_.SendPacket(BacklightPacket(false, 0));  // answers 0 even when it fails
  // The worker is only asked to stop. Joining it here would hold the device lock while the worker
  // may need it to switch its light; the next start or the destructor does the join.
  capture_status_.Set(kISThreadStopRequest);
  if (live_view) processor_status_.Set(kISThreadStopRequest);
  return kISOk;
}

int ISDeviceTarnholt::StartProcessorIfCapturing() {
  const kISThreadStatus status = capture_status_.Get();
  if (status != 1 && status != 2 && status != 3) return kISErrInvalidMode;
  // Asking again while the processor runs changes nothing and still answers kISOk.
  if (!processor_.Running()) {
    processor_.Start(&CaptureStream(), &ResultStream(), &processor_status_);
  }
  return kISOk;
}

int ISDeviceTarnholt::SetVariables(CISParamGroup* group) {
  if (group == nullptr || group->Count() == 0) return kISOk;
  int result = kISOk;
  for (int k = 0; k < group->Count(); ++k) {
    result = SetVariableCommand(group->GetAt(k));
    if (result == kISOk) return kISOk;
  }
  return result;
}

int ISDeviceTarnholt::ModeSetting(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  const bool apply = group->Get<bool>("imgMODE").Value<bool>();
  if (!apply) return kISOk;
  std::array<uint32_t, 5> values{};
  // The order is part of the packet: names[k] fills values[k], so imgPosX becomes the first
  // argument and imgExp the fifth.
  const char* names[] = {"imgPosX", "imgPosY", "imgWidth", "imgHeight", "imgExp"};
  for (size_t k = 0; k < values.size(); ++k) {
    CISParam* p = group->Find<unsigned int>(names[k]);
    if (p == nullptr) return kISErrMissingArgument;  // nothing is sent
    values[k] = p->Value<unsigned int>();
  }
  return link_.SendPacket(ModeSettingPacket(values[0], values[1], values[2], values[3], values[4]));
}

int ISDeviceTarnholt::CommandTest(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  const unsigned short command = group->Get<unsigned short>("CMD_ENUM").Value<unsigned short>();
  auto* read_data = FindPointer<unsigned int>(*group, "ReadData");
  if (read_data == nullptr) return kISErrMissingArgument;  // nothing is sent
  TarnholtPacket packet{command, {}};
  // Names count from 1, so CMD_ARG1 fills arguments[0]. The first gap ends the list: without
  // CMD_ARG2, a given CMD_ARG3 is not read either.
  for (int k = 0; k < TarnholtPacket::kArgumentCount; ++k) {
    try {
      const std::string name = "CMD_ARG" + std::to_string(k + 1);
      packet.arguments[static_cast<size_t>(k)] =
          group->Get<unsigned short>(name).Value<unsigned short>();
    } catch (const CISException& e) {
      e.Report();  // this and the later arguments stay 0
      break;
    }
  }
  TarnholtReply reply;
  const int result = link_.SendPacketReadReply(packet, &reply, 1);
  if (result == kISOk) *read_data = reply.words[0];
  return result;
}

int ISDeviceTarnholt::Reset(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  const bool start = group->Get<bool>("RESET_START").Value<bool>();
  return start ? link_.SendPacket({kCmdReset, {}}) : kISOk;
}

int ISDeviceTarnholt::FirmwareUpdate(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  // FWFile is a bare pointer with no size of its own, so FWLength has to describe that buffer
  // correctly.
  const unsigned int length = group->Get<unsigned int>("FWLength").Value<unsigned int>();
  const void* image = group->Get<void*>("FWFile").Value<void*>();
  return UpdateFirmware(image, length);
}

// ---- NVM and registers ---------------------------------------------------

bool ISDeviceTarnholt::NvmCommand(kISDCommand code, CISParamGroup* group) {
  // A foreign code gets false with last_result_ left alone. Past this switch, false means that the
  // error has been stored there.
  switch (code) {
    case kISDReadNvmSettings:
    case kISDWriteNvmSettings:
    case kISDReadNvm:
    case kISDWriteNvm:
    case kISDReadNvmByte:
    case kISDWriteNvmByte:
      break;
    default:
      return false;
  }
  int result = kISOk;
  try {
    result = group == nullptr ? kISOk : NvmCommandResult(code, group);
  } catch (const CISException& e) {
    // The missing parameter is turned into a result here so that it too reaches last_result_, from
    // which Dispatch reads it.
    if (e.Code() != kISErrParam) throw;
    result = kISErrParam;
  }
  last_result_.Store(result);
  return result == kISOk;
}

int ISDeviceTarnholt::NvmCommandResult(kISDCommand code, CISParamGroup* group) {
  switch (code) {
    case kISDReadNvmSettings:
      return ReadNvmSettings(group);
    case kISDWriteNvmSettings:
      return WriteNvmSettings(group);
    case kISDReadNvm: {
      const bool read = group->Get<bool>("nvmRead").Value<bool>();
      const unsigned int page = group->Get<unsigned int>("nvmPage").Value<unsigned int>();
      CISParam* value = group->Find<void*>("value");
      if (!read) return kISOk;
      if (value == nullptr) return kISErrMissingArgument;
      // The caller's buffer must have room for a whole block of kNvmBlockSize, since the group
      // carries no length for it.
      return ReadNvmPage(page, value->Value<void*>(), kNvmBlockSize);
    }
    case kISDWriteNvm: {
      const unsigned int page = group->Get<unsigned int>("page").Value<unsigned int>();
      const unsigned int lock = group->Get<unsigned int>("lockOption").Value<unsigned int>();
      const void* data = group->Get<void*>("data").Value<void*>();
      return WriteNvmPage(page, lock, data, 4);
    }
    case kISDReadNvmByte: {
      const unsigned int address = group->Get<unsigned int>("nvmAddr").Value<unsigned int>();
      auto* data = FindPointer<unsigned int>(*group, "data");
      if (data == nullptr) return kISErrMissingArgument;  // nothing is sent
      TarnholtReply reply;
      const int result = link_.SendPacketReadReply(ReadNvmBytePacket(address), &reply, 1);
      if (result == kISOk) *data = reply.words[0];
      return result;
    }
    case kISDWriteNvmByte: {
      const unsigned int address = group->Get<unsigned int>("nvmAddr").Value<unsigned int>();
      const unsigned int value = group->Get<unsigned int>("nvmData").Value<unsigned int>();
      return link_.SendPacket(WriteNvmBytePacket(address, value));
    }
    default:
      return kISErrNoHandler;
  }
}

int ISDeviceTarnholt::ReadNvmSettings(CISParamGroup* group) {
  TarnholtSettingsPage page;
  const int read = ReadNvm(page.bytes().data(), TarnholtSettingsPage::kSize);
  if (read != kISOk) return read;
  page.ExportTo(*group);
  // MOD_DATE is replaced only when the page carries a date; otherwise a value from an earlier read
  // stays.
  if (const std::optional<std::string> date = page.ChangeDate()) {
    Params().AddParam(CISParamT<std::string>("MOD_DATE", *date), /*overwrite=*/true);
  }
  return kISOk;
}

int ISDeviceTarnholt::RestoreSettings(const TarnholtSettingsPage& page) {
  return WriteNvm(page.bytes().data(), TarnholtSettingsPage::kSize);
}

int ISDeviceTarnholt::WriteNvmSettings(CISParamGroup* group) {
  TarnholtSettingsPage original;
  const int read = ReadNvm(original.bytes().data(), TarnholtSettingsPage::kSize);
  if (read != kISOk) return read;
  // Working on a copy keeps every byte that the group does not change, and leaves the original at
  // hand for a restore.
  TarnholtSettingsPage working = original;
  working.ImportFrom(*group);
  working.StampChange(date_source_ ? date_source_() : std::nullopt);
  // A failed write or read-back is the command's result: the restore of the
  // old page runs all the same, and a failing restore is reported first.
  const int written = WriteNvm(working.bytes().data(), TarnholtSettingsPage::kSize);
  if (written != kISOk) {
    const int restored = RestoreSettings(original);
    return restored != kISOk ? restored : written;
  }
  TarnholtSettingsPage check;
  const int reread = ReadNvm(check.bytes().data(), TarnholtSettingsPage::kSize);
  // Reading back catches a write that was reported as good but did not stick: if the reread
  // succeeds and the settings differ, the old page is written again and the answer is
  // kISErrTransaction.
  if (reread != kISOk || !working.SameCaptureSettings(check)) {
    const int restored = RestoreSettings(original);
    if (restored != kISOk) return restored;
    return reread != kISOk ? reread : kISErrTransaction;
  }
  // From here on the new page stays in the device, whatever fails. If Init fails, the light is
  // left off, because the last command is not reached.
  if (const int off = LightCommand(false); off != kISOk) return off;
  if (!Init(0)) return last_result_.ThisThreads();
  return LightCommand(true);
}

bool ISDeviceTarnholt::RegisterCommand(kISDCommand code, CISParamGroup* group) {
  if (code != kISDReadCisRegister && code != kISDWriteCisRegister) return false;
  // Missing parameters come back as codes and not as exceptions, since RegisterCommandResult looks
  // them up with Find.
  const int result = group == nullptr ? kISOk : RegisterCommandResult(code, group);
  last_result_.Store(result);
  return result == kISOk;
}

int ISDeviceTarnholt::RegisterCommandResult(kISDCommand code, CISParamGroup* group) {
  CISParam* address = group->Find<unsigned int>("addr");
  if (address == nullptr) return kISErrMissingArgument;
  if (code == kISDWriteCisRegister) {
    CISParam* data = group->Find<unsigned int>("data");
    if (data == nullptr) return kISErrMissingArgument;
    return WriteRegister(address->Value<unsigned int>(), data->Value<unsigned int>());
  }
  // The caller may pass "data" either as a number to be filled in or as a pointer to one; the
  // lookup goes by type, and the number wins if both are found. This is settled before the read,
  // so nothing is sent when there is no place for the answer.
  CISParam* as_value = group->Find<unsigned int>("data");
  auto* as_pointer = FindPointer<unsigned int>(*group, "data");
  if (as_value == nullptr && as_pointer == nullptr) return kISErrMissingArgument;
  uint32_t value = 0;
  const int result = ReadRegister(address->Value<unsigned int>(), &value);
  if (result != kISOk) return result;
  if (as_value != nullptr) {
    as_value->SetValue<unsigned int>(value);
  } else {
    *as_pointer = value;
  }
  return kISOk;
}

// ---- Protocol operations -------------------------------------------------

int ISDeviceTarnholt::ValidatePacket(const TarnholtPacket& packet) {
  return CheckPacketCommand(packet);
}

// Whatever goes wrong, the caller sees kISErrTransaction and not the link's own code. A null value
// is allowed: the register is still read and its content dropped.
int ISDeviceTarnholt::ReadRegister(uint32_t address, uint32_t* value) {
  const TarnholtPacket packet = ReadRegisterPacket(address);
  if (ValidatePacket(packet) != kISOk) return kISErrTransaction;
  TarnholtReply reply;
  if (link_.SendPacketReadReply(packet, &reply, 1) != kISOk) return kISErrTransaction;
  if (value != nullptr) *value = reply.words[0];
  return kISOk;
}

int ISDeviceTarnholt::WriteRegister(uint32_t address, uint32_t value) {
  const TarnholtPacket packet = WriteRegisterPacket(address, value);
  if (ValidatePacket(packet) != kISOk) return kISErrTransaction;
  return link_.SendPacket(packet) == kISOk ? kISOk : kISErrTransaction;
}

int ISDeviceTarnholt::ReadNvm(unsigned char* buffer, uint32_t length) {
  return link_.ReadBlocks(kCmdReadNvmBlock, buffer, length, kNvmBlockSize, true);
}

int ISDeviceTarnholt::WriteNvm(const unsigned char* buffer, uint32_t length) {
  return link_.WriteNvmBlocks(buffer, length);
}

int ISDeviceTarnholt::GetImageCommand() {
  // The capture worker gets here without taking the device lock, so the mode is fetched in one
  // atomic load.
  return static_cast<int>(ImageCommandFor(capture_mode_.load()));
}

int ISDeviceTarnholt::ReadImage(CISImage* image, int tries) {
  return link_.ReadImage(static_cast<uint32_t>(GetImageCommand()), image, tries);
}

int ISDeviceTarnholt::SetCaptureMode(const std::string& name) {
  const std::optional<CaptureMode> mode = CaptureModeNamed(name);
  // An unknown name is turned away before anything is applied, so the current mode stays in force.
  if (!mode) return kISErrNullArgument;
  return ApplyCaptureMode(mode->mode, mode->sub_mode);
}

int ISDeviceTarnholt::GetConstantInt(int index) {
  return index >= 0 && index <= kLastConstantIndex ? 0 : -1;
}

int ISDeviceTarnholt::SetOverlayCallback(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  CISParam* callback = group->Find<void*>("overlayCallback");
  if (callback == nullptr) return kISErrMissingArgument;
  (void)processor_.SetRendererParam(CISParamT<void*>("overlayCallback", callback->Value<void*>()));
  // The renderer's own answer is dropped, so kISOk says only that the group held a callback.
  return kISOk;
}

// ---- Capture -------------------------------------------------------------

bool ISDeviceTarnholt::StartCaptureThread() {
  // The worker receives bare pointers to this device, its stream and its flag, so it has to be
  // joined before any of them goes away.
  return CaptureThread().Start(CaptureThreadProc, this, &CaptureStream(), &capture_status_);
}

int ISDeviceTarnholt::CaptureFrame(CISFrameStream* stream) {
  CISImage image;
  image.SetResizable(true);
  const int result = ReadImage(&image, 1);
  if (result == kISOk) {
    (void)TrackImage(image.Data(), image.Width(), image.Height(), "capture", kTarnholtTrackCategory,
                     __LINE__, kCaptureSource);
    // Only a frame that was read without error gets into the stream; without a stream it is read
    // and tracked, then dropped.
    if (stream != nullptr) (void)stream->Push(image);
  }
  return result;
}

void CaptureThreadProc(ISDeviceTarnholt* device, CISFrameStream* stream, CISThreadFlag* status) {
  if (device == nullptr) return;
  auto light = [&](bool on) {
    return device->SendCommand(kISDSetBacklight, CISParamT<bool>("on", on));
  };
  // If the light cannot be switched on, no frame is read and no light-off is sent, but the thread
  // still reports itself finished.
  if (light(true) == kISOk) {
    SleepMilliseconds(device->clock(), kLightSettleMs);
    for (;;) {
      // Without a flag nobody could stop the loop, so a null one counts as a stop request and no
      // frame is read.
      const kISThreadStatus now = status == nullptr ? kISThreadStopRequest : status->Get();
      if (now == kISThreadStopRequest) break;
      if (now == kISThreadIdle || now == kISThreadPause) {
        SleepMilliseconds(device->clock(), kIdlePollMs);
        continue;
      }
      // One failed frame ends the capture; there is no second try. The light is switched off after
      // the loop in either case.
      if (stream == nullptr || device->CaptureFrame(stream) != kISOk) break;
    }
    (void)light(false);
  }
  // Set last, after the light command, so whoever sees this status knows that the worker sends
  // nothing more.
  CISThreadFlag::Set(status, kISThreadFinished);
}

}  // namespace diag::tarnholt
