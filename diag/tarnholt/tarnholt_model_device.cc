/*
 * Turns a settings page and a constant table into a working scanner. A capture window computed
 * from the two goes to the image processor as its region and to the device as a packet; light,
 * background, identity and diagnosis files are steps that a model's Init strings together. The
 * page block, the last window and the two report texts are the shared state. The block must be
 * filled before a window is computed or a file is named, and the texts must be set before the
 * device file is written.
 */
#include "diag/tarnholt/tarnholt_model_device.h"

#include <cstdio>

#include "diag/common/diagnosis_file_name.h"
#include "diag/common/is_exception.h"
#include "diag/common/is_thread.h"
#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/report/diagnosis_file.h"
#include "diag/common/report/driver_lines.h"
#include "diag/common/report/system_report.h"
#include "diag/common/result_codes.h"
#include "diag/tarnholt/device_texts.h"
#include "diag/tarnholt/tarnholt_commands.h"

namespace diag::tarnholt {
namespace {

constexpr uint32_t kDeviceLightCommand = 13;

// ROI and SUBSAMPLE of a window, in the group the processor routes to
// PREPROCESS.
void HandWindowToProcessor(CISProcessor& processor, const CaptureWindow& window) {
  CISParamGroup group;
  group.SetName("noname");
  group.AddWithValue<unsigned char>("PREPROCESS:SUBSAMPLE", window.subsample);
  // Rectangles travel as (x, y, width, height) in the four slots.
  group.AddWithValue<_tag_is_rect>(
      "PREPROCESS:ROI",
      _tag_is_rect{window.roi.x, window.roi.y, window.roi.width, window.roi.height});
  processor.SetFunctionParams(&group);
}

}  // namespace

// The base is built first and takes its own copy of the shared pointer, so the move into manager_
// is the last use of `manager`.
TarnholtModelDevice::TarnholtModelDevice(const ModelRules& rules,
                                         std::shared_ptr<platform::usb::DeviceManager> manager,
                                         platform::Clock& clock)
    : ISDeviceTarnholt(manager, clock), rules_(rules), manager_(std::move(manager)) {
  SetDeviceName(rules.model_text);
}

// The derived part is already destroyed here, so a worker still running could no longer reach a
// model's overrides. That is why the model destructors run StopModelWork themselves, before this
// one.
TarnholtModelDevice::~TarnholtModelDevice() { StopModelWork(); }

// The stop request goes first, or the join could wait for a capture loop that was never told to
// end. Shutdown comes last, once neither the worker nor a posted command can still be using the
// device.
void TarnholtModelDevice::StopModelWork() {
  CaptureStatus().Set(kISThreadStopRequest);
  CaptureThread().JoinCurrent();
  JoinPostedCommands();
  Shutdown();
}

int TarnholtModelDevice::GetConstantInt(int index) { return ConstantOf(rules_.table, index); }

// Returns a result code, not an area: the window goes to last_window_ and to the processor. A
// failure returns before either is touched, so the previous window stays.
int TarnholtModelDevice::GetCaptureArea(int mode, int sub_mode) {
  const CaptureWindowResult result =
      ComputeCaptureWindow(rules_.windows, rules_.table, block_, mode, sub_mode);
  if (result.result != kISOk) return result.result;
  last_window_ = result.window;
  HandWindowToProcessor(Processor(), last_window_);
  return kISOk;
}

int TarnholtModelDevice::ApplyCaptureMode(int mode, int sub_mode) {
  if (GetCaptureArea(mode, sub_mode) != kISOk) return kISErrNullArgument;
  const std::array<uint32_t, 8> words = CaptureWindowPacket(last_window_);
  // Word 0 is the command and the other seven are its arguments, in order.
  TarnholtPacket packet{words[0], {}};
  std::copy(words.begin() + 1, words.end(), packet.arguments.begin());
  const int sent = SendPacket(packet);
  // The processor restarts its functions with the new window either way.
  Processor().RequestReset(0);
  // The mode number changes only when the packet went out, while last_window_ and the processor
  // hold the new window in both cases.
  if (sent == kISOk) SetCaptureModeNumber(mode);
  return sent;
}

uint32_t TarnholtModelDevice::LightLevel() const {
  return PageU16(block_.current, nvm::kBLUCtlNormalIntensity);
}

// Level first, then the switch: with an intensity of 300 in the current page, on gives {300, 1}
// and off gives {0, 0}.
TarnholtPacket TarnholtModelDevice::LightPacket(bool on) const {
  return TarnholtPacket{kDeviceLightCommand, {on ? LightLevel() : 0, on ? 1u : 0u}};
}

uint32_t TarnholtModelDevice::FileSerial() const {
  return PageU32(block_.current, nvm::kDeviceSerialNum);
}

// False covers both a command left alone and a light packet that failed; only the second sets the
// last command result. A null group counts as success with no packet sent.
bool TarnholtModelDevice::PreCommand(kISDCommand code, CISParamGroup* group) {
  if (code != kISDSetBacklight) return false;
  if (group == nullptr) {
    SetLastCommandResult(kISOk);
    return true;
  }
  // Only "on" is read. An "intensity" in the group has no effect here, because LightPacket takes
  // its level from LightLevel.
  const CISParam* on = group->Find<bool>("on");
  if (on == nullptr) return false;
  const bool light = on->Value<bool>();
  const int result = SendPacket(LightPacket(light));
  SetLastCommandResult(result);
  return result == kISOk;
}

void TarnholtModelDevice::SetCaptureSize(const PageCompletion& completion) {
  Params().Add<int>("captureWidth");
  Params().Set<int>("captureWidth", completion.capture_width);
  Params().Add<int>("captureHeight");
  Params().Set<int>("captureHeight", completion.capture_height);
}

bool TarnholtModelDevice::ReadIdentityBlock(std::array<uint8_t, 160>& identity) {
  // Cleared first so that bytes a short transfer does not fill read as zero, not as leftovers in
  // the caller's buffer.
  identity.fill(0);
  return Link().SendPacketReadData(TarnholtPacket{32, {kIdentitySize}}, nullptr, identity.data(),
                                   static_cast<int>(identity.size()), 1) == kISOk;
}

void TarnholtModelDevice::ApplyIdentity(const std::array<uint8_t, 160>& identity) {
  SetSerialNumber(IdentityField(identity, identity::kSerialNumber));
  SetFWVersion(IdentityField(identity, identity::kFirmwareVersion));
  SetFWDate(IdentityField(identity, identity::kFirmwareDate1) +
            IdentityField(identity, identity::kFirmwareDate2));
  // The reported name replaces the model text set at construction. CollectionPath builds file
  // names from it, so the identity must be applied before the files are written.
  SetDeviceName(IdentityField(identity, identity::kDeviceName));
}

bool TarnholtModelDevice::ReadIdentity() {
  std::array<uint8_t, kIdentitySize> identity{};
  if (!ReadIdentityBlock(identity)) return false;
  ApplyIdentity(identity);
  return true;
}

void TarnholtModelDevice::SwapInWarps(std::array<CISDeformer, kDeformerCount>& fresh) {
  // The contents are swapped, not the slots, so the addresses PREPROCESS holds stay good, and no
  // pass sees a warp change under it.
  Processor().RunBetweenPasses([&] {
    for (size_t i = 0; i < fresh.size(); ++i) Deformers()[i].Swap(fresh[i]);
  });
}

void TarnholtModelDevice::HandWarpToPreprocess() {
  (void)SendCommand(kISDSetFunctionParam,
                    CISParamT<void*>("PREPROCESS:DEFORMER", static_cast<void*>(&Deformers()[0])));
  // Until its grid is built the warp only resizes, to the size PREPROCESS
  // gives it: the model's output (the 10's 2500 x 1500 window to 1600 x 1500).
  const _tag_is_point2d out_size{static_cast<double>(GetConstantInt(22)),
                                 static_cast<double>(GetConstantInt(23))};
  (void)SendCommand(kISDSetFunctionParam,
                    CISParamT<_tag_is_point2d>("PREPROCESS:OUT_SIZE", out_size));
}

std::string TarnholtModelDevice::CollectionPath(std::string_view suffix) const {
  // The serial prints unsigned; the scanner's name is made safe as a file
  // name, so no reported name can leave the folder.
  const auto serial = static_cast<unsigned long>(FileSerial());
  const std::string name = common::DiagnosisFileName(DeviceName(), std::to_string(serial), suffix);
  return collection_folder_.empty() ? name : collection_folder_ + "/" + name;
}

// Needs FormatTexts or SetTexts first, since the device file carries their strings. A file that
// fails is noted but stops nothing.
void TarnholtModelDevice::WriteCollectionFiles(std::string_view model_text) {
  const std::string system_file = CollectionPath("sys");
  const std::string device_file = CollectionPath("dev");
  DiagnosisFiles().Note(system_file, WriteSystemInfoFile(system_file));
  const int device_result = WriteDeviceInfoFile(device_file);
  DiagnosisFiles().Note(device_file, device_result);
  std::printf("\n  Now collecting %.*s data ...\n\n", static_cast<int>(model_text.size()),
              model_text.data());
  SleepMilliseconds(clock(), 30);
  // The user is told of a file that is not there as well as of one that is.
  std::printf(device_result == report::kDiagnosisFileWritten ? "  '%s' file is generated\n"
                                                             : "  '%s' file cannot be written\n",
              device_file.c_str());
}

int TarnholtModelDevice::SendBacklight(bool on, uint16_t intensity) {
  CISParamGroup group;
  group.SetName("noname");
  group.AddWithValue<bool>("on", on);
  group.AddWithValue<unsigned short>("intensity", intensity);
  return Command(kISDSetBacklight, &group);
}

std::optional<int> TarnholtModelDevice::TakeBackground(bool bg_failure_flag,
                                                       bool send_failure_flag) {
  // Both variables must exist, with a background needed and none valid yet; otherwise nothing is
  // sent and the result is empty.
  const CISParam* need = Params().Find<bool>("needBGImage");
  const CISParam* have = Params().Find<bool>("haveValidBG");
  if (need == nullptr || have == nullptr || !need->Value<bool>() || have->Value<bool>())
    return std::nullopt;
  SleepMilliseconds(clock(), 200);
  int last = CommandNoParams(kISDGetBackground);
  if (last == kISOk) {
    CISImage& background = Background();
    last = SendCommand(kISDSetFunctionParam,
                       CISParamT<void*>("PREPROCESS:BG", static_cast<void*>(&background)));
    (void)SendCommand(kISDSetVariable, CISParamT<bool>("haveValidBG", true));
    const std::string name = CollectionPath("i");
    // The file is a by-product: a failed write is noted and printed but does not change `last`.
    const int written = report::WriteCipheredBmp(background.Data(), background.Width(),
                                                 background.Height(), name.c_str());
    DiagnosisFiles().Note(name, written);
    if (written == report::kDiagnosisFileWritten) {
      SleepMilliseconds(clock(), 30);
      std::printf("  '%s' file is generated\n\n  Done...\n", name.c_str());
    } else {
      std::printf("  '%s' file cannot be written\n\n  Done...\n", name.c_str());
    }
  } else if (last == kISErrPipeReadTimeout) {
    // With the flag, the result returned is that of setting the variable; without it the time-out
    // itself comes back. Other errors pass through and leave the device open.
    if (send_failure_flag)
      last = SendCommand(kISDSetVariable, CISParamT<bool>("getBGSuccessful", bg_failure_flag));
    (void)Close();
  }
  return last;
}

// Both texts are snapshots: a later change of the block shows in the device file only after this
// runs again.
void TarnholtModelDevice::FormatTexts() {
  device_info_text_ = FormatDeviceInfoText(SerializeDeviceInfo(block_));
  nvm_text_ = FormatNvmSettingsText(block_.as_read);
}

int TarnholtModelDevice::WriteSystemInfoFile(const std::string& path) {
  const std::string text = report::SystemInformationText(report::GatherSystemReport());
  return report::WriteDiagnosisFile(
      path, report::DiagnosisFileKind::kSystemInfo,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int TarnholtModelDevice::WriteDeviceInfoFile(const std::string& path) {
  // The pipe the transport opened last is its OUT pipe.
  const std::string dev_path = PipeFileName(DevicePath(), OutPipeNumber());
  const std::string drivers =
      report::MakerDriverLines(*manager_, report::MakerDriverMatch::kByDescription);
  const std::string text =
      DeviceInformationText(DeviceName(), dev_path, drivers, device_info_text_, nvm_text_);
  return report::WriteDiagnosisFile(
      path, report::DiagnosisFileKind::kDeviceInfo,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int TarnholtModelDevice::ValidateModelPacket(const TarnholtPacket& packet) {
  // The qualification is needed: inside the class the member of the same name hides the free
  // function.
  return diag::tarnholt::ValidateModelPacket(rules_.packets, packet.command);
}

}  // namespace diag::tarnholt
