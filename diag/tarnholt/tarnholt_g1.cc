/*
 * Drives a G1 scanner from its settings page, held in the device info block. Init loads the page
 * first, because the sensor program, the image size and the file serial are all taken from the
 * block's current copy. Page, identity and image reads go straight to the link, while register
 * operations first have their packet validated. With the page in place, Init programs the sensor,
 * derives the capture width, builds the two warps from it and finishes with the texts, the files
 * and a background.
 */
#include "diag/tarnholt/tarnholt_g1.h"

#include "diag/common/result_codes.h"
#include "diag/tarnholt/capture_records.h"
#include "diag/tarnholt/g1_stand_in_grid.h"
#include "diag/tarnholt/page_completion.h"
#include "diag/tarnholt/sensor_registers.h"
#include "diag/tarnholt/tarnholt_commands.h"

namespace diag::tarnholt {
namespace {

// The G1 computes no windows; its window rules are never asked.
constexpr ModelRules kG1Rules = {"Tarnholt-G1", ConstantTable::kG1, WindowRules::k10,
                                 PacketRules::kG1};

constexpr uint32_t kG1ReadPageCommand = 23;
constexpr uint32_t kG1PageBlock = 16;
constexpr uint32_t kG1ImageCommand = 10;
constexpr uint32_t kG1IdentityCommand = 32;
constexpr uint32_t kG1IdentityLength = 32;
constexpr uint32_t kLightCommand = 13;
// The G1's register exchanges and image reads try this often, whatever
// their caller asks.
constexpr int kG1Tries = 5;
constexpr uint32_t kG1ReadTimeoutMs = 500;
constexpr uint32_t kG1WriteTimeoutMs = 2000;
// Its driver delivers reads in whole 1024-byte granules.
constexpr int kG1ReadGranule = 1024;

}  // namespace

CDeviceTarnholtG1::CDeviceTarnholtG1(ManagerPtr manager, platform::Clock& clock, int transport_kind)
    : TarnholtModelDevice(kG1Rules, std::move(manager), clock) {
  SetTimeouts(kG1ReadTimeoutMs, kG1WriteTimeoutMs);
  SetReadGranule(kG1ReadGranule);
  if (transport_kind == 1) {
    SetPipeNumbers(0x81, 0x02);
  } else {
    SetPipeNumbers(1, 0);
  }
}

int CDeviceTarnholtG1::GetCaptureArea(int /*mode*/, int /*sub_mode*/) { return kISErrNotSupported; }

int CDeviceTarnholtG1::ApplyCaptureMode(int /*mode*/, int /*sub_mode*/) {
  // Window and exposure are taken from the current copy on each call, so a change to that copy
  // reaches the sensor at the next call.
  const G1Page& page = g1_block_.current;
  const std::vector<RegisterWrite> program =
      G1SensorProgram(PageU16(page, g1page::kCaptureX), PageU16(page, g1page::kCaptureY),
                      PageU16(page, g1page::kCaptureWidth), PageU16(page, g1page::kCaptureHeight),
                      PageU16(page, g1page::kExposure));
  for (const RegisterWrite& step : program) {
    uint32_t old_value = 0;
    // Each address is read before it is written, and the value read is dropped. A failed read
    // skips its write and ends the program, while the steps already written stay in force.
    int result = ReadRegister(step.address, &old_value);
    if (result == kISOk) result = WriteRegister(step.address, step.value);
    if (result != kISOk) return result;
  }
  return kISOk;
}

int CDeviceTarnholtG1::ReadNvm(unsigned char* buffer, uint32_t length) {
  // The 144-byte page takes nine exchanges, at offsets 0, 16 and so on up to 128. The false says
  // that no reply comes before a block; waiting for one would take page bytes for it.
  return Link().ReadBlocks(kG1ReadPageCommand, buffer, length, kG1PageBlock, false);
}

int CDeviceTarnholtG1::WriteRegister(uint32_t address, uint32_t value) {
  const TarnholtPacket packet = WriteRegisterPacket(address, value);
  if (ValidateModelPacket(packet) != kISOk) return kISErrTransaction;
  // Waiting for the reply also takes it off the pipe, so it cannot be read as the answer to the
  // next exchange. Whatever the failure, the caller sees kISErrTransaction.
  return SendPacketReadReply(packet, nullptr, kG1Tries) == kISOk ? kISOk : kISErrTransaction;
}

int CDeviceTarnholtG1::ReadRegister(uint32_t address, uint32_t* value) {
  const TarnholtPacket packet = ReadRegisterPacket(address);
  if (ValidateModelPacket(packet) != kISOk) return kISErrTransaction;
  TarnholtReply reply;
  if (SendPacketReadReply(packet, &reply, kG1Tries) != kISOk) return kISErrTransaction;
  // The register's value is the first word of the reply. With a null pointer the exchange still
  // runs and only the value is dropped.
  if (value != nullptr) *value = reply.words[0];
  return kISOk;
}

int CDeviceTarnholtG1::ReadImage(CISImage* image, int /*tries*/) {
  if (image == nullptr) return kISErrNoImageData;
  const int width = PageU16(g1_block_.current, g1page::kCaptureWidth);
  const int height = PageU16(g1_block_.current, g1page::kCaptureHeight);
  // The size is the device's word: a blank page would ask for gigabytes.
  if (!G1ImageSizeFits(width, height)) return kISErrNoImageData;
  if (!image->Create(width, height)) return kISErrNoImageData;
  TarnholtReply header;
  // The header is received so that its bytes do not end up in the pixels; its words are not
  // examined. The length comes from the page at one byte per pixel, so a full 936 x 560 image is
  // 524160 bytes.
  return Link().SendPacketReadData(TarnholtPacket{kG1ImageCommand, {}}, &header, image->Data(),
                                   width * height, kG1Tries);
}

int CDeviceTarnholtG1::SetSensorGains(int /*red*/, int /*green1*/, int /*green2*/, int /*blue*/) {
  return kISOk;
}

int CDeviceTarnholtG1::ReadG1Identity(uint8_t* identity) {
  if (identity == nullptr) return kISErrNullArgument;
  // Each half is one exchange under the transaction lock, so no posted
  // command's answer can come between the packet and its 32 bytes.
  const int first =
      Link().SendPacketReadData(TarnholtPacket{kG1IdentityCommand, {kG1IdentityLength, 0}}, nullptr,
                                identity, static_cast<int>(kG1IdentityLength), 1);
  if (first != kISOk) return first;
  // The second half is received aside, because the caller's 47 bytes have no room for two halves
  // of 32.
  std::array<uint8_t, kG1IdentityLength> reply{};
  const int second =
      Link().SendPacketReadData(TarnholtPacket{kG1IdentityCommand, {kG1IdentityLength, 1}}, nullptr,
                                reply.data(), static_cast<int>(reply.size()), 1);
  const std::span<uint8_t> buffer(identity, kG1IdentitySize);
  // The digits are written only when the second half begins with 1. With another first byte the
  // call still returns 0, but leaves an empty text at byte 32.
  if (second == kISOk && reply[0] == 1) {
    WriteG1SerialDigits(reply, buffer);
    return kISOk;
  }
  buffer[kG1IdentityLength] = 0;
  return second;
}

TarnholtPacket CDeviceTarnholtG1::LightPacket(bool on) const {
  return TarnholtPacket{kLightCommand, {on ? 1u : 0u}};
}

uint32_t CDeviceTarnholtG1::FileSerial() const {
  return PageU32(g1_block_.current, g1page::kSerialNum);
}

void CDeviceTarnholtG1::BuildWarps(int width) {
  const DeformerGrid grid = BuildG1StandInGrid();
  // Both warps share one grid and one map size. The second is built for half the width and height,
  // so a capture width of 936 gives it 468.
  const int map_width = GetConstantInt(22);
  const int map_height = GetConstantInt(23);
  // Built aside: a settings write runs this again while the live view's
  // PREPROCESS warps frames through the device's warps.
  std::array<CISDeformer, kDeformerCount> fresh;
  (void)fresh[0].BuildFromGrid(width, kG1CaptureHeight, map_width, map_height, grid.x.data(),
                               grid.y.data(), grid.width, grid.height);
  (void)fresh[1].BuildFromGrid(width / 2, kG1CaptureHeight / 2, map_width, map_height,
                               grid.x.data(), grid.y.data(), grid.width, grid.height);
  // The swap comes before the hand-over, so that preprocessing is given the new warps and not the
  // replaced ones.
  SwapInWarps(fresh);
  HandWarpToPreprocess();
}

bool CDeviceTarnholtG1::Init(int /*at_open*/) {
  // Cleared first, so that no copy from an earlier Init remains when the page read fails.
  g1_block_ = G1DeviceInfoBlock{};
  if (ReadNvm(g1_block_.as_read.data(), kG1PageSize) != kISOk) return false;
  // The copies and the geometry come at once: the sensor program below
  // reads its window from the current copy.
  g1_block_.geometry_state = kGeometryValid;
  g1_block_.current = g1_block_.as_read;
  g1_block_.backup = g1_block_.as_read;

  std::array<uint8_t, kG1IdentitySize> identity{};
  // This first read only tests that the identity can be had: its bytes are not used, and a failure
  // ends Init before the sensor is programmed.
  if (ReadG1Identity(identity.data()) != kISOk) return false;
  // The whole program is sent five times with its results ignored, so a failed register step does
  // not fail Init.
  for (int i = 0; i < 5; ++i) (void)ApplyCaptureMode(kModeStill, 0);

  const PageCompletion completion = CompleteG1Page(g1_block_);
  SetCaptureSize(completion);

  // Cleared because the result of the next read is ignored: text from the first read must not pass
  // for its answer.
  identity.fill(0);
  (void)ReadG1Identity(identity.data());
  // The texts are picked out of the identity by offset; byte 32 is where ReadG1Identity put the
  // digits.
  SetSerialNumber(G1IdentityText(identity, 32));
  SetFWVersion(G1IdentityText(identity, 27));
  SetFWDate(G1IdentityText(identity, 0) + G1IdentityText(identity, 12) + " ");
  SetDeviceName(G1IdentityText(identity, 21) + " ");

  BuildWarps(completion.capture_width);
  // One text shows the block after completion, the other the page as the device sent it.
  SetTexts(FormatG1SettingsText(SerializeG1DeviceInfo(g1_block_)),
           FormatG1SettingsText(g1_block_.as_read));
  WriteCollectionFiles("Tarnholt-G1");
  (void)SendCommand(kISDSetBacklight, CISParamT<bool>("on", true));
  (void)TakeBackground(/*bg_failure_flag=*/true);
  return SendCommand(kISDSetBacklight, CISParamT<bool>("on", false)) == kISOk;
}

}  // namespace diag::tarnholt
