#include "transport/camera_module/dk_u410_tq.h"

#include <atomic>

#include "platform/dump_image_hook.h"
#include "transport/scanner_ids.h"

namespace transport {
namespace {

constexpr uint8_t kRequestSensor = 0xC2;
constexpr uint8_t kRequestEepromRecord = 0xD8;
constexpr uint8_t kRequestEepromRead = 0xD9;
constexpr uint8_t kRequestLinkMark = 0xE1;
constexpr uint8_t kEepromSelect = 0xAE;
constexpr uint8_t kExposureRegister = 4;
constexpr uint8_t kGainRegisters[2] = {219, 220};

std::atomic<int> g_dump_counter{0};

}  // namespace

CDkU410Tq::CDkU410Tq(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                     platform::Clock& clock)
    : CameraModuleTransport(owner, std::move(manager), clock, kLayout) {}

CDkU410Tq::~CDkU410Tq() = default;

void CDkU410Tq::ResetDumpCounter() { g_dump_counter = 0; }

int CDkU410Tq::Open(int index) {
  if (CDkUSmartUSB::Open(index, kProductType4) != 1) return 0;
  uint8_t info[2] = {};
  ReadDeviceInfo(info);
  ReadUsbSpeed(&link_answer_);
  uint8_t answer = 0;
  ReadUsbSpeed(&answer);
  SendByte(kRequestLinkMark, answer == 1 ? 1 : 0);
  return 1;
}

int CDkU410Tq::SetSensorOn(int on) {
  // The module takes 0 for on.
  return SendByte(kRequestSensor, on ? 0 : 1);
}

int CDkU410Tq::SetExposureAndGain(int exposure, int gain) {
  // The first refused write ends the call: a device that does not answer
  // would let each further write wait out its timeout as well.
  if (WriteRegister(kExposureRegister, static_cast<uint8_t>(exposure & 0xFF)) != 1) return 0;
  for (uint8_t reg : kGainRegisters) {
    if (WriteRegister(reg, static_cast<uint8_t>(gain)) != 1) return 0;
  }
  return 1;
}

int CDkU410Tq::ReadEeprom(int address, uint8_t* buffer, int count) {
  if (buffer == nullptr || address < 0 || count <= 0 || address >= kEepromSize ||
      count > kMaxEepromRead || address + count > kEepromSize) {
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t record[4] = {kEepromSelect, 0, static_cast<uint8_t>(address + i), 1};
    // A refused address set-up would make the read return the byte of some
    // other address: fail here as well as on the read.
    if (ControlWrite(kRequestEepromRecord, record, 4) != 1) return 0;
    if (ControlRead(kRequestEepromRead, buffer + i, 1) != 1) return 0;
  }
  return 1;
}

void CDkU410Tq::OnGoodFrame(const uint8_t* image) {
  const int number = ++g_dump_counter;
  platform::DumpImage(image, kImageWidth, kImageHeight, "ei_tq4_%05d.ebm", number);
}

}  // namespace transport
