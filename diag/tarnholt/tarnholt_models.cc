#include "diag/tarnholt/tarnholt_models.h"

#include <cstdio>

#include "diag/app/report/ciphered_bmp.h"
#include "diag/common/is_exception.h"
#include "diag/common/is_thread.h"
#include "diag/common/result_codes.h"
#include "diag/tarnholt/device_texts.h"
#include "diag/tarnholt/page_completion.h"

namespace diag::tarnholt {
namespace {

constexpr ModelRules k10Rules = {"Tarnholt-10", ConstantTable::k10, WindowRules::k10,
                                 PacketRules::k10};
constexpr ModelRules kDRules = {"Tarnholt-D", ConstantTable::kD, WindowRules::kD, PacketRules::kD};
constexpr ModelRules kFRules = {"Tarnholt-F", ConstantTable::kF, WindowRules::kF, PacketRules::kF};
constexpr ModelRules kG10Rules = {"Tarnholt-G10", ConstantTable::kG10, WindowRules::kG10,
                                  PacketRules::kG10};

constexpr uint32_t kLedCommand = 6;
constexpr uint32_t kBeepCommand = 11;
constexpr uint32_t kSwitchCommand = 14;

// Writes four register values in order, stopping at the first failure.
int WriteGainRegisters(ISDeviceTarnholt& device, const std::array<uint16_t, 4>& registers,
                       const std::array<uint32_t, 4>& values) {
  for (size_t i = 0; i < registers.size(); ++i) {
    const int result = device.WriteRegister(registers[i], values[i]);
    if (result != kISOk) return result;
  }
  return kISOk;
}

}  // namespace

CDeviceTarnholt10::CDeviceTarnholt10(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(k10Rules, std::move(manager), clock) {}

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
  TakeBackground(/*bg_failure_flag=*/false);
  (void)SendCommand(kISDSetBacklight, CISParamT<bool>("on", false));
  return true;
}

CDeviceTarnholt10F::CDeviceTarnholt10F(ManagerPtr manager, platform::Clock& clock)
    : CDeviceTarnholt10(std::move(manager), clock) {
  SetDeviceName("Tarnholt-10F");
}

CDeviceTarnholtD::CDeviceTarnholtD(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(kDRules, std::move(manager), clock) {
  SetCaptureModeNumber(1);
}

int CDeviceTarnholtD::CheckNvmPage(const NvmPage& page) {
  return diag::tarnholt::CheckNvmPage(page);
}

CDeviceTarnholtDF::CDeviceTarnholtDF(ManagerPtr manager, platform::Clock& clock)
    : CDeviceTarnholtD(std::move(manager), clock) {
  SetDeviceName("Tarnholt-DF");
}

CDeviceTarnholtF::CDeviceTarnholtF(ManagerPtr manager, platform::Clock& clock)
    : TarnholtModelDevice(kFRules, std::move(manager), clock) {}

void CDeviceTarnholtF::SetCnVariant(bool cn) {
  is_cn_variant_ = cn;
  SetTable(cn ? ConstantTable::kFCn : ConstantTable::kF);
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

int CDeviceTarnholtG10::SetSensorGains(int red, int green1, int green2, int blue) {
  return WriteGainRegisters(*this, kG10GainRegisters,
                            {static_cast<uint32_t>(red), static_cast<uint32_t>(green1),
                             static_cast<uint32_t>(green2), static_cast<uint32_t>(blue)});
}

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
        const CISParam* target = group->Find<void*>("ReadSwitch");
        if (read && target != nullptr) {
          TarnholtReply reply;
          result = SendPacketReadReply(TarnholtPacket{kSwitchCommand, {}}, &reply, 1);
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
  SetLastCommandResult(result);
  return result == kISOk;
}

}  // namespace diag::tarnholt
