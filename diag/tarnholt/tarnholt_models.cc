/*
 * Brings each scanner model up in its own order over the shared steps, and picks the class for a
 * product id. In each Init the settings page is read into the block and completed, and the capture
 * size, window, light level and texts follow from it; the identity must be applied before files
 * are named after it. The orders differ because one model learns its constant table from the
 * identity, one can refuse the page and one cannot work without a grid file. The constructors send
 * nothing; the device is first addressed in Init.
 */
#include "diag/tarnholt/tarnholt_models.h"

#include <cstdio>

#include "diag/common/deformer_grid.h"
#include "diag/common/is_exception.h"
#include "diag/common/is_thread.h"
#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"
#include "diag/tarnholt/device_texts.h"
#include "diag/tarnholt/page_completion.h"
#include "diag/tarnholt/tarnholt_enumerator.h"
#include "diag/tarnholt/tarnholt_g1.h"

namespace diag::tarnholt {
namespace {

constexpr ModelRules k10Rules = {"Tarnholt-10", ConstantTable::k10, WindowRules::k10,
                                 PacketRules::k10};
constexpr ModelRules kDRules = {"Tarnholt-D", ConstantTable::kD, WindowRules::kD, PacketRules::kD};
// The table is only a starting point: SetCnVariant sets it again once Init has read the reported
// name, while the window and packet rules stay.
constexpr ModelRules kFRules = {"Tarnholt-F", ConstantTable::kF, WindowRules::kF, PacketRules::kF};
constexpr ModelRules kG10Rules = {"Tarnholt-G10", ConstantTable::kG10, WindowRules::kG10,
                                  PacketRules::kG10};

constexpr uint32_t kLedCommand = 6;
// The D's last command result when its page check refuses the page.
constexpr int kISErrPageCheck = -145;
constexpr uint32_t kBeepCommand = 11;
constexpr uint32_t kSwitchCommand = 14;

// Writes four register values in order, stopping at the first failure.
int WriteGainRegisters(ISDeviceTarnholt& device, const std::array<uint16_t, 4>& registers,
                       const std::array<uint32_t, 4>& values) {
  for (size_t i = 0; i < registers.size(); ++i) {
    const int result = device.WriteRegister(registers[i], values[i]);
    // Nothing is rolled back: if the third write fails, the first two registers keep their new
    // values and the fourth is not written.
    if (result != kISOk) return result;
  }
  return kISOk;
}

}  // namespace

CDeviceTarnholt10::CDeviceTarnholt10(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(k10Rules, std::move(manager), clock) {}

// The steps build on each other: ApplyCaptureMode computes its window from the completed page, and
// ReadIdentity supplies the name the files are written under. Up to STILL any failure ends the
// set-up; after it the results of the light and background steps are dropped and Init returns
// true.
bool CDeviceTarnholt10::Init(int /*at_open*/) {
  DeviceInfoBlock& block = InfoBlock();
  block = DeviceInfoBlock{};
  if (ReadNvm(block.as_read.data(), kNvmPageSize) != kISOk) return false;
  const PageCompletion completion = CompleteSettingsPage(InitRules::k10, Table(), block);
  SetCaptureSize(completion);
  if (!ReadIdentity()) return false;
  if (ApplyCaptureMode(kModeStill, 0) != kISOk) return false;
  HandWarpToPreprocess();
  FormatTexts();
  WriteCollectionFiles("Tarnholt-10");
  (void)SendBacklight(true, PageU16(block.current, nvm::kBLUCtlNormalIntensity));
  (void)TakeBackground(/*bg_failure_flag=*/false);
  (void)SendCommand(kISDSetBacklight, CISParamT<bool>("on", false));
  return true;
}

CDeviceTarnholt10F::CDeviceTarnholt10F(ManagerPtr manager, platform::Clock& clock)
    : CDeviceTarnholt10(std::move(manager), clock) {
  // Has to follow the base constructor, which has just set "Tarnholt-10". ReadIdentity later
  // replaces either text with the name the scanner reports.
  SetDeviceName("Tarnholt-10F");
}

CDeviceTarnholtD::CDeviceTarnholtD(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(kDRules, std::move(manager), clock) {
  SetCaptureModeNumber(1);
}

int CDeviceTarnholtD::CheckNvmPage(const NvmPage& page) {
  return diag::tarnholt::CheckNvmPage(page);
}

bool CDeviceTarnholtD::Init(int at_open) {
  constexpr uint32_t kLightCommand = 13;
  if (at_open) {
    for (int i = 0; i < 3; ++i) {
      // With all arguments zero this is the same packet that LightPacket(false) builds.
      if (SendPacket(TarnholtPacket{kLightCommand, {}}) != kISOk) return false;
    }
  }
  DeviceInfoBlock& block = InfoBlock();
  block = DeviceInfoBlock{};
  if (ReadNvm(block.as_read.data(), kNvmPageSize) != kISOk) return false;
  const int check = CheckNvmPage(block.as_read);
  // kISErrNotSupported lets the page through just as kISOk does; any other result refuses it.
  if (check != kISOk && check != kISErrNotSupported) {
    SetLastCommandResult(kISErrPageCheck);
    return false;
  }
  SetCaptureSize(CompleteSettingsPage(InitRules::kD, Table(), block));
  Params().Add<std::string>("REPAIRING_DATE");
  Params().Set<std::string>("REPAIRING_DATE", RepairingDateText(block.current));
  // A page without a change date leaves "MOD_DATE" untouched, so a reader must allow for its
  // absence.
  if (const auto changed = TarnholtSettingsPage(block.current).ChangeDate()) {
    Params().Add<std::string>("MOD_DATE");
    Params().Set<std::string>("MOD_DATE", *changed);
  }
  if (!ReadIdentity()) return false;
  // The files come before STILL here, so they are written even when the capture packet then fails
  // and Init returns false.
  FormatTexts();
  WriteCollectionFiles("Tarnholt-D");
  if (ApplyCaptureMode(kModeStill, 0) != kISOk) return false;
  HandWarpToPreprocess();
  (void)SendCommand(kISDSetFunctionParam, CISParamT<bool>("PREPROCESS:BG_PROCESS", true));

  // Each step overwrites the result before it. At open the light-off command decides, whatever the
  // background gave. Otherwise only the background counts: a read time-out makes Init false, and
  // when no background is needed `last` stays empty and Init is true.
  std::optional<int> last;
  if (at_open) last = SendBacklight(true, PageU16(block.current, nvm::kBLUCtlNormalIntensity));
  if (const auto background =
          TakeBackground(/*bg_failure_flag=*/false, /*send_failure_flag=*/at_open != 0)) {
    last = background;
  }
  if (at_open) last = SendCommand(kISDSetBacklight, CISParamT<bool>("on", false));
  return !last || *last == kISOk;
}

CDeviceTarnholtDF::CDeviceTarnholtDF(ManagerPtr manager, platform::Clock& clock)
    : CDeviceTarnholtD(std::move(manager), clock) {
  SetDeviceName("Tarnholt-DF");
}

CDeviceTarnholtF::CDeviceTarnholtF(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(kFRules, std::move(manager), clock) {}

// Only what is computed afterwards uses the new table; a window already in last_window_ keeps its
// numbers. Init therefore calls this before it completes the page.
void CDeviceTarnholtF::SetCnVariant(bool cn) {
  is_cn_variant_ = cn;
  SetTable(cn ? ConstantTable::kFCn : ConstantTable::kF);
}

bool CDeviceTarnholtF::Init(int /*at_open*/) {
  DeviceInfoBlock& block = InfoBlock();
  block = DeviceInfoBlock{};
  if (ReadNvm(block.as_read.data(), kNvmPageSize) != kISOk) return false;
  std::array<uint8_t, kIdentitySize> identity{};
  if (!ReadIdentityBlock(identity)) return false;
  SetCnVariant(IdentityField(identity, identity::kDeviceName) == kTarnholtFCnName);
  // FSendsGains and the warm-up frame read the block before CompleteSettingsPage has run, so the
  // page as read fills both copies for now.
  block.current = block.as_read;
  block.backup = block.as_read;
  if (FSendsGains(block.current)) {
    const auto gain = [&](size_t offset) { return int{PageU16(block.current, offset)}; };
    // The results are dropped: neither a failed register write nor a lost warm-up frame ends the
    // set-up.
    for (int i = 0; i < 5; ++i) {
      (void)SetSensorGains(gain(nvm::kCamCtlGainR), gain(nvm::kCamCtlGainG1),
                           gain(nvm::kCamCtlGainG2), gain(nvm::kCamCtlGainB));
    }
    (void)CaptureWarmupFrame();
  }
  SetCaptureSize(CompleteSettingsPage(InitRules::kF, Table(), block));
  ApplyIdentity(identity);
  HandWarpToPreprocess();
  FormatTexts();
  WriteCollectionFiles("Tarnholt-F");
  // The warm-up may have applied STILL already, but from the uncompleted page; this packet carries
  // the window of the completed one.
  if (ApplyCaptureMode(kModeStill, 0) != kISOk) return false;
  (void)SendBacklight(true, PageU16(block.current, nvm::kBLUCtlNormalIntensity));
  (void)TakeBackground(/*bg_failure_flag=*/true);
  (void)SendCommand(kISDSetBacklight, CISParamT<bool>("on", false));
  return true;
}

int CDeviceTarnholtF::CaptureWarmupFrame() {
  const DeviceInfoBlock& block = InfoBlock();
  // Without valid geometry the size comes from constants 6 and 7. A width or height of zero
  // returns before an image is made or a packet sent.
  const bool geometry = block.geometry_state == kGeometryValid;
  const int width = geometry ? PageU16(block.current, nvm::kCapAreaImgW) : GetConstantInt(6);
  const int height = geometry ? PageU16(block.current, nvm::kCapAreaImgH) : GetConstantInt(7);
  if (width <= 0 || height <= 0) return kISErrStreamMemory;
  CISImage frame(width, height);
  const int applied = ApplyCaptureMode(kModeStill, 0);
  if (applied != kISOk) return applied;
  return ReadImage(&frame, 1);
}

int CDeviceTarnholtF::SetSensorGains(int red, int green1, int green2, int blue) {
  return WriteGainRegisters(
      *this, kFGainRegisters,
      {FGainValue(red), FGainValue(green1), FGainValue(green2), FGainValue(blue)});
}

CDeviceTarnholtG10::CDeviceTarnholtG10(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(kG10Rules, std::move(manager), clock) {}

CDeviceTarnholtG10F::CDeviceTarnholtG10F(ManagerPtr manager, platform::Clock& clock)
    : CDeviceTarnholtG10(std::move(manager), clock) {
  SetDeviceName("Tarnholt-G10F");
}

bool CDeviceTarnholtG10::Init(int /*at_open*/) {
  DeviceInfoBlock& block = InfoBlock();
  block = DeviceInfoBlock{};
  if (ReadNvm(block.as_read.data(), kNvmPageSize) != kISOk) return false;
  const PageCompletion completion = CompleteSettingsPage(InitRules::kG10, Table(), block);
  // Empty when the completion has no gains to send, and then no gain register is written. Failed
  // writes do not end the set-up.
  if (completion.gains_to_write) {
    const std::array<uint16_t, 4>& g = *completion.gains_to_write;
    for (int i = 0; i < 5; ++i) (void)SetSensorGains(g[0], g[1], g[2], g[3]);
  }
  SetCaptureSize(completion);
  if (!ReadIdentity()) return false;
  if (ApplyCaptureMode(kModeStill, 0) != kISOk) return false;
  // A missing grid ends the set-up here, before any diagnosis file is written or the light is
  // switched on.
  if (!BuildWarps()) return false;
  FormatTexts();
  WriteCollectionFiles("Tarnholt-G10");
  (void)SendBacklight(true, PageU16(block.current, nvm::kBLUCtlNormalIntensity));
  (void)TakeBackground(/*bg_failure_flag=*/true);
  (void)SendBacklight(false, PageU16(block.current, nvm::kBLUCtlNormalIntensity));
  return true;
}

// Takes the source size from the completed page and the output size from constants 22 and 23. The
// grid is loaded before anything is swapped, so a missing or unreadable one leaves the warps in
// use as they were.
bool CDeviceTarnholtG10::BuildWarps() {
  const DeviceInfoBlock& block = InfoBlock();
  const int width = PageU16(block.current, nvm::kCapAreaImgW);
  const int height = PageU16(block.current, nvm::kCapAreaImgH);
  const int out_width = GetConstantInt(22);
  const int out_height = GetConstantInt(23);
  // Without its grid the model would hand out unwarped frames as if they
  // were corrected: a missing grid ends the set-up, and says where it was
  // looked for.
  const std::string grid_file = DefaultDeformerGridFile();
  const std::optional<DeformerGrid> grid =
      grid_file.empty() ? std::nullopt : LoadDeformerGrid(grid_file);
  if (!grid) {
    WriteSdkLogAndDebug(
        "Tarnholt-G10: " +
        (grid_file.empty() ? MissingDeformerGridMessage() : "unreadable grid " + grid_file) + "\n");
    return false;
  }
  // Built aside: a settings write runs this again while the live view's
  // PREPROCESS warps frames through the device's warps.
  std::array<CISDeformer, kDeformerCount> fresh;
  (void)fresh[0].BuildFromGrid(width, height, out_width, out_height, grid->x.data(), grid->y.data(),
                               grid->width, grid->height);
  // Rectangles as (x, y, width, height) in the four slots.
  const _tag_is_rect source{0, 0, width * 0.5, height * 0.5};
  // For an output of 1600 x 1200 the target is (6, 6, 800, 600): half the size, starting 6 in from
  // the left and the top.
  const _tag_is_rect target{6, 6, out_width * 0.5, out_height * 0.5};
  // The file is set first because BuildFromBuiltinGrid is given no path. Both warps are built from
  // the same arguments, each for its own slot.
  fresh[1].SetBuiltinGridFile(grid_file);
  fresh[2].SetBuiltinGridFile(grid_file);
  (void)fresh[1].BuildFromBuiltinGrid(source, target, out_width, out_height);
  (void)fresh[2].BuildFromBuiltinGrid(source, target, out_width, out_height);
  // The pointers sent below must lead to the device's own slots: `fresh` is a local and takes the
  // old warps with it when it goes.
  SwapInWarps(fresh);
  (void)SendCommand(kISDSetFunctionParam,
                    CISParamT<void*>("PREPROCESS:DEFORMER", static_cast<void*>(&Deformers()[0])));
  (void)SendCommand(kISDSetFunctionParam, CISParamT<void*>("PREPROCESS:DEFORMER_PREV",
                                                           static_cast<void*>(&Deformers()[1])));
  (void)SendCommand(kISDSetFunctionParam, CISParamT<void*>("PREPROCESS:DEFORMER_DEF",
                                                           static_cast<void*>(&Deformers()[2])));
  return true;
}

// Nothing is limited here: a negative argument would wrap, -1 to 4294967295, so callers must pass
// gains already in range.
int CDeviceTarnholtG10::SetSensorGains(int red, int green1, int green2, int blue) {
  return WriteGainRegisters(*this, kG10GainRegisters,
                            {static_cast<uint32_t>(red), static_cast<uint32_t>(green1),
                             static_cast<uint32_t>(green2), static_cast<uint32_t>(blue)});
}

// Replaces the shared hook without calling it, so a set_backlight on this model does not go
// through LightPacket. A flag that is false still counts as handled: no packet goes out, the
// result is kISOk and the return is true.
bool CDeviceTarnholtG10::PreCommand(kISDCommand code, CISParamGroup* group) {
  if (group == nullptr) return false;
  int result = kISOk;
  try {
    switch (code) {
      case kISDSetLed:
        if (group->Get<bool>("Status_LED").Value<bool>()) {
          const auto on = static_cast<uint32_t>(group->Get<uint64_t>("LED_ON").Value<uint64_t>());
          const auto off = static_cast<uint32_t>(group->Get<uint64_t>("LED_OFF").Value<uint64_t>());
          result = SendPacket(TarnholtPacket{kLedCommand, {on, off}});
        }
        break;
      case kISDBeep:
        if (group->Get<bool>("BEEP_PLAY").Value<bool>()) {
          const auto type = static_cast<uint32_t>(group->Get<bool>("BEEP_TYPE").Value<bool>());
          result = SendPacket(TarnholtPacket{kBeepCommand, {type}});
        }
        break;
      case kISDSwitch: {
        const bool read = group->Get<bool>("SWITCH").Value<bool>();
        // Looked up with Find, so a missing "ReadSwitch" raises no exception: the command succeeds
        // without asking the scanner.
        const CISParam* target = group->Find<void*>("ReadSwitch");
        if (read && target != nullptr) {
          TarnholtReply reply;
          result = SendPacketReadReply(TarnholtPacket{kSwitchCommand, {}}, &reply, 1);
          // The caller's pointer must lead to a live uint32_t; when the read fails, that word is
          // left as it was.
          if (result == kISOk) *static_cast<uint32_t*>(target->Value<void*>()) = reply.words[0];
        }
        break;
      }
      default:
        return false;
    }
  } catch (const CISException& e) {
    // A missing parameter hands the command to the dispatcher untouched.
    if (e.Code() == kISErrParam) return false;
    throw;
  }
  // Reached only by the three codes handled above; the early returns leave the last command result
  // alone. A failed packet records its code here and returns false.
  SetLastCommandResult(result);
  return result == kISOk;
}

std::unique_ptr<ISDeviceTarnholt> MakeTarnholtModel(uint16_t product_id, ManagerPtr manager) {
  switch (product_id) {
    case 0x1010:
      return std::make_unique<CDeviceTarnholt10>(std::move(manager));
    case 0x1013:
      return std::make_unique<CDeviceTarnholt10F>(std::move(manager));
    case 0x1014:
      return std::make_unique<CDeviceTarnholtD>(std::move(manager));
    case 0x1017:
      return std::make_unique<CDeviceTarnholtDF>(std::move(manager));
    case 0x1024:
      return std::make_unique<CDeviceTarnholtF>(std::move(manager));
    case 0x1026:
      return std::make_unique<CDeviceTarnholtG10>(std::move(manager));
    case 0x1027:
      return std::make_unique<CDeviceTarnholtG1>(std::move(manager));
    case 0x1029:
      return std::make_unique<CDeviceTarnholtG10F>(std::move(manager));
    default:
      // An id outside the family gives null; one that belongs to it but has no case above gets the
      // base object.
      if (!IsTarnholtProduct(product_id)) return nullptr;
      return MakeTarnholtBase(product_id, std::move(manager));
  }
}

}  // namespace diag::tarnholt
