/*
 * Runs one Quillon trailer model from its constant table row. The constructor copies the row's
 * name, timeouts and geometry into the base class, and Init then sets the serial number. Each
 * Capture goes through ReadImage into the raw work image, converts that into the delivered image
 * and pushes it to the stream, so both images are reused from frame to frame.
 */
#include "diag/quillon/trailer_model_device.h"

#include <cstring>
#include <span>

#include "diag/common/trace_log.h"
#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/trailer_frame.h"

namespace diag {
namespace {

constexpr int kTrailerSerialBytes = 32;
constexpr uint8_t kErasedByte = 0xFF;

}  // namespace

QuillonTrailerDevice::QuillonTrailerDevice(const quillon::TrailerModel& model,
                                           std::shared_ptr<platform::usb::DeviceManager> manager)
    : ISDeviceQuillon(std::move(manager)), model_(model) {
  // The row is held by reference and read again on later calls, so it must outlive the device.
  SetDeviceName(model.name);
  SetControlTimeouts(kControlInTimeoutMs, kControlOutTimeoutMs);
  SetImageGeometry(model.frame.image_width, model.frame.image_height);
  SetRawGeometry(model.frame.raw_width, model.frame.raw_height, model.frame.trailer_length);
}

QuillonTrailerDevice::~QuillonTrailerDevice() { StopWorkers(); }

bool QuillonTrailerDevice::Init(int) {
  // The extra zeroed byte keeps a full 32-byte serial terminated when it is passed on as a C
  // string.
  uint8_t serial[kTrailerSerialBytes + 1] = {};
  if (VendorRx(GetRequestCode(quillon::kLogicalSerial), serial, kTrailerSerialBytes) == kISOk) {
    serial[kTrailerSerialBytes] = 0;
    // Only the first byte is tested, and only for models whose row asks for it.
    if (model_.erased_serial_is_nan && serial[0] == kErasedByte) {
      SetSerialNumber("NaN");
    } else {
      SetSerialNumber(reinterpret_cast<const char*>(serial));
    }
  }
  CollectScannerData();
  return true;
}

bool QuillonTrailerDevice::PreCommand(kISDCommand code, CISParamGroup* group) {
  if (code != kISDSetBacklight) return false;
  try {
    // With no group or no "on" parameter nothing is sent, yet the command still counts as handled
    // with kISOk.
    if (CISParam* on = group != nullptr ? group->Find<bool>("on") : nullptr) {
      const uint8_t byte = on->Value<bool>() ? model_.light_on : model_.light_off;
      VendorTx(GetRequestCode(quillon::kLogicalLight), &byte, 1);
    }
  } catch (const CISException& e) {
    if (e.Code() == kISErrParam) return false;
    throw;
  }
  SetLastResult(kISOk);
  return true;
}

uint8_t QuillonTrailerDevice::GetRequestCode(int logical) {
  return quillon::RequestCodeOf(model_.map, logical);
}

int QuillonTrailerDevice::ReadImage(CISImage* image, int tries) {
  if (image == nullptr) return kISErrNullArgument;
  // The sizes come from the base class's current geometry, and the remaining fields stay as the
  // model row has them.
  quillon::FrameGeometry g = model_.frame;
  g.image_width = ImageWidth();
  g.image_height = ImageHeight();
  g.raw_width = RawWidth();
  g.raw_height = RawHeight();
  g.trailer_length = TrailerLength();
  return quillon::ReadTrailerFrame(Link(), g, model_.reads, high_speed() == 1,
                                   std::span(FrameBuffer(), FrameBufferLength()), *image, tries,
                                   model_.source_path);
}

int QuillonTrailerDevice::GetConstantInt(int) {
  throw CISException(kISErrNullArgument, "GetConstantInt cannot resolve the request");
}

int QuillonTrailerDevice::Capture(CISFrameStream* stream, CISThreadFlag*) {
  if (stream == nullptr) return -1;
  if (const int r = ReadImage(&raw_image_, kCaptureTries); r != kISOk) return r;
  // A frame that yields no delivered image is dropped without a push, and the capture still
  // returns kISOk.
  if (!quillon::MakeDeliveredImage(model_, raw_image_, delivered_image_)) return kISOk;
  TrackImage(delivered_image_.Data(), delivered_image_.Width(), delivered_image_.Height(),
             "capture", kTrackCategory, __LINE__, model_.source_path);
  stream->Push(delivered_image_);
  return kISOk;
}

}  // namespace diag
