#include "transport/camera_module/dk_u410_tq.h"

#include <atomic>

#include "platform/dump_image_hook.h"
#include "transport/scanner_ids.h"

namespace transport {

using camera_module::Code;
using camera_module::Request;

namespace {

std::atomic<int> g_dump_counter{0};

}  // namespace

CDkU410Tq::CDkU410Tq(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                     platform::Clock& clock)
    : CameraModuleTransport(owner, std::move(manager), clock, kLayout) {}

CDkU410Tq::~CDkU410Tq() = default;

void CDkU410Tq::ResetDumpCounter() { g_dump_counter = 0; }

int CDkU410Tq::Open(int index) {
  if (CDkUSmartUSB::Open(index, kProductType4) != 1) return 0;
  // The word is not used; the read stays in the set-up the module has always
  // been given.
  uint8_t info[2] = {};
  (void)ReadDeviceInfo(info);
  // The frame timeouts follow the first answer, the mark the second; a
  // failed read keeps the answer it had, and the model refuses an open
  // whose first answer it does not know.
  (void)ReadUsbSpeed(&link_answer_);
  uint8_t answer = 0;
  (void)ReadUsbSpeed(&answer);
  // The mark only tells the module the link speed; an open that got this far
  // has its answers, and a refused mark has never failed it.
  (void)Send(Request::kLinkMark, camera_module::EncodeLinkMark(answer));
  return 1;
}

int CDkU410Tq::SetSensorOn(int on) {
  return Send(Request::kSensor, camera_module::EncodeSensorSwitch(on != 0));
}

int CDkU410Tq::SetExposureAndGain(int exposure, int gain) {
  // The first refused write ends the call: a device that does not answer
  // would let each further write wait out its timeout as well.
  for (const camera_module::RegisterWrite w : camera_module::Type4ExposureWrites(exposure, gain)) {
    if (WriteRegister(w.reg, w.value) != 1) return 0;
  }
  return 1;
}

int CDkU410Tq::ReadEeprom(int address, uint8_t* buffer, int count) {
  if (buffer == nullptr || address < 0 || count <= 0 || address >= kEepromSize ||
      count > kMaxEepromRead || address + count > kEepromSize) {
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const auto record = camera_module::EncodeEepromRecord(address + i, 1);
    // A refused address set-up would make the read return the byte of some
    // other address: fail here as well as on the read.
    if (Send(Request::kEepromRecord, record) != 1) return 0;
    if (ControlRead(Code(Request::kEepromRead), buffer + i, 1) != 1) return 0;
  }
  return 1;
}

void CDkU410Tq::OnGoodFrame(const uint8_t* image) {
  const int number = ++g_dump_counter;
  platform::DumpImage(image, kImageWidth, kImageHeight, "ei_tq4_%05d.ebm", number);
}

}  // namespace transport
