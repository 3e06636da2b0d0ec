#include "sensor/type1/velmora_sensor.h"

#include <algorithm>
#include <cstring>

#include "sensor/type1/first_gen_presence.h"

namespace sensor::type1 {
namespace {

using transport::ezusb::kInvalidDeviceHandle;

// Closes the device when an operation leaves, on every path.
class ScopedDevice {
 public:
  ScopedDevice(const FirstGenDriverTable& driver, DeviceHandle handle)
      : driver_(driver), handle_(handle) {}
  ~ScopedDevice() {
    if (handle_ != kInvalidDeviceHandle && driver_.close != nullptr) (void)driver_.close(handle_);
  }
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;
  bool valid() const { return handle_ != kInvalidDeviceHandle; }
  DeviceHandle handle() const { return handle_; }

 private:
  const FirstGenDriverTable& driver_;
  DeviceHandle handle_;
};

}  // namespace

CVelmoraSensor::CVelmoraSensor(int index, platform::Clock& clock)
    : CFingerprintSensor(clock), driver_(FillFirstGenDriverTable()) {
  const DeviceHandle handle =
      driver_.open_by_index != nullptr ? driver_.open_by_index(index) : kInvalidDeviceHandle;
  if (handle != kInvalidDeviceHandle) {
    open_marker_ = handle;
    (void)driver_.close(handle);
    device_index_ = index;
  }
  SetBrightness(100);
  SetSensitivity(4);
}

CVelmoraSensor::~CVelmoraSensor() { device_index_ = -1; }

DeviceHandle CVelmoraSensor::Open() const {
  if (device_index_ == -1 || driver_.open_by_index == nullptr) return kInvalidDeviceHandle;
  return driver_.open_by_index(device_index_);
}

void CVelmoraSensor::WritePendingBrightness(DeviceHandle handle,
                                            const transport::ezusb::CaptureStop& stop) {
  if (!brightness_pending_.exchange(false)) return;
  const int value = register_value_;
  // A device that refuses a write, or never answers it, would let each of
  // the others wait out its timeout as well: the first failure ends the
  // writes, and all three are made again at the next device operation. So
  // does a capture that is to end (a device that answers late would hold it
  // for every further write).
  const auto write = [&](uint8_t reg, uint8_t byte) {
    return !(stop && stop()) && driver_.write_register(handle, reg, byte);
  };
  const bool written = write(kRegisterControl, 0) &&
                       write(kRegisterBrightnessHigh, static_cast<uint8_t>(value >> 8)) &&
                       write(kRegisterBrightnessLow, static_cast<uint8_t>(value & 0xFF));
  if (!written) brightness_pending_ = true;
}

bool CVelmoraSensor::FingerOnImage() const {
  return FingerPresent(image_, presence_count_threshold_, presence_variance_threshold_);
}

int CVelmoraSensor::CaptureImage(uint8_t** image, int* width, int* height) {
  int result = 0;
  {
    std::lock_guard hold(device_mutex_);
    const ScopedDevice device(driver_, Open());
    if (!device.valid()) return 0;
    *width = kImageWidth;
    *height = kImageHeight;
    BeginCapture();
    // Asked between the requests of every image capture too: a device whose
    // requests hang, or are answered only late, must not hold the capture
    // past its timeout or an abort for the rest of a frame's requests.
    const transport::ezusb::CaptureStop stop = [this] { return CaptureShouldStop(); };
    WritePendingBrightness(device.handle(), stop);
    // Timeout (when not 0) or the stop event, checked before each frame: the
    // brightness writes may have used up the capture's time.
    while (!CaptureShouldStop() &&
           driver_.capture_image(device.handle(), image_, stop, clock_) == 1) {
      // Only a readout that changed since the one before it (a finger test's too) may be a
      // live finger: a hung sensor sends the frame it read last again, byte for byte, and
      // that may be a near copy of the last print, read by a finger test while it rested. An
      // image handed out before, byte for byte, is no new capture either. Either way the
      // capture looks on as it does without a finger.
      if (readouts_.Read(image_) == ReadoutWatch::kChanged && FingerOnImage() &&
          TakeAsNewCapture(image_)) {
        *image = image_.data();
        result = 1;
        break;
      }
    }
  }
  // Told only once the device is closed and the lock let go: an owner whose
  // abort has returned may destroy this object at once.
  EndCapture();
  return result;
}

int CVelmoraSensor::IsFingerOn() {
  std::lock_guard hold(device_mutex_);
  const ScopedDevice device(driver_, Open());
  if (!device.valid()) return 0;
  WritePendingBrightness(device.handle(), {});
  if (driver_.capture_image(device.handle(), image_, {}, clock_) != 1) return 0;
  // The finger test reads the device as a capture does: the capture after it must tell a
  // repeat of this readout.
  (void)readouts_.Read(image_);
  return FingerOnImage() ? 1 : 0;
}

int CVelmoraSensor::GetBrightness() {
  const int value = brightness_;
  return value >= 0 && value <= 255 ? value : -1;
}

int CVelmoraSensor::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  register_value_ = (value + 140) / 2;
  brightness_pending_ = true;
  return 1;
}

int CVelmoraSensor::GetSensitivity() {
  const int level = sensitivity_;
  return level >= 0 && level <= 7 ? level : -1;
}

int CVelmoraSensor::SetSensitivity(int level) {
  if (level < 0 || level > 7) return 0;
  sensitivity_ = level;
  presence_count_threshold_ = kSensitivityTable[level].count;
  presence_variance_threshold_ = kSensitivityTable[level].variance;
  return 1;
}

int CVelmoraSensor::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  std::lock_guard hold(device_mutex_);
  const ScopedDevice device(driver_, Open());
  if (!device.valid()) return 0;
  std::array<uint8_t, transport::ezusb::kDeviceInfoSize> info{};
  if (!driver_.read_device_info(device.handle(), info)) return 0;
  std::copy_n(info.begin(), std::min<size_t>(info.size(), static_cast<size_t>(length)), buffer);
  return 1;
}

int CVelmoraSensor::ReadSerial(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  std::lock_guard hold(device_mutex_);
  const ScopedDevice device(driver_, Open());
  if (!device.valid()) return 0;
  std::array<uint8_t, transport::ezusb::kIdBlockSize> block{};
  if (!driver_.read_id_block(device.handle(), block)) return 0;
  std::memcpy(buffer, block.data(), std::min<size_t>(block.size(), static_cast<size_t>(length)));
  return 1;
}

}  // namespace sensor::type1
