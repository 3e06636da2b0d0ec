#include "sensor/type0/digent_sensor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "sensor/type0/digent_presence.h"

namespace sensor::type0 {
namespace {

// The process-wide capture lock, created with the first object and deleted
// with the last, as the adapter library is one per process.
struct CaptureLock {
  std::mutex guard;  // guards users and lock
  int users = 0;
  std::shared_ptr<std::mutex> lock;
};

CaptureLock& Shared() {
  static CaptureLock shared;
  return shared;
}

std::shared_ptr<std::mutex> AcquireCaptureLockUse() {
  CaptureLock& s = Shared();
  std::lock_guard hold(s.guard);
  if (s.users++ == 0) s.lock = std::make_shared<std::mutex>();
  return s.lock;
}

void ReleaseCaptureLockUse() {
  CaptureLock& s = Shared();
  std::lock_guard hold(s.guard);
  if (--s.users == 0) s.lock.reset();
}

std::shared_ptr<std::mutex> CurrentCaptureLock() {
  CaptureLock& s = Shared();
  std::lock_guard hold(s.guard);
  return s.lock;
}

// Closes the adapter device when an operation leaves.
class ScopedAdapterDevice {
 public:
  ScopedAdapterDevice(const AdapterEntryPoints& entry, AdapterHandle handle)
      : entry_(entry), handle_(handle) {}
  ~ScopedAdapterDevice() {
    if (valid() && entry_.close != nullptr) entry_.close(handle_);
  }
  ScopedAdapterDevice(const ScopedAdapterDevice&) = delete;
  ScopedAdapterDevice& operator=(const ScopedAdapterDevice&) = delete;
  bool valid() const { return handle_ != kAdapterNoDevice; }
  AdapterHandle handle() const { return handle_; }

 private:
  const AdapterEntryPoints& entry_;
  AdapterHandle handle_;
};

}  // namespace

CDigentSensor::CDigentSensor(int index, platform::Clock& clock) : CFingerprintSensor(clock) {
  presence_count_threshold_ = kDigentSensitivityTable[4].count;
  presence_variance_threshold_ = kDigentSensitivityTable[4].variance;
  (void)AcquireCaptureLockUse();
  const AdapterEntryPoints entry = GetAdapterEntryPoints();
  if (entry.open == nullptr) return;
  const AdapterHandle handle = entry.open(index);
  if (handle == kAdapterNoDevice) return;
  open_marker_ = handle;
  if (entry.close != nullptr) entry.close(handle);
  device_index_ = index;
  // The adapter gives its devices no path: the index tells them apart.
  device_identity_ = std::to_string(index);
}

CDigentSensor::~CDigentSensor() {
  device_index_ = -1;
  ReleaseCaptureLockUse();
}

int CDigentSensor::CaptureLockUsers() {
  CaptureLock& s = Shared();
  std::lock_guard hold(s.guard);
  return s.users;
}

AdapterHandle CDigentSensor::Open(const AdapterEntryPoints& entry) const {
  if (device_index_ == -1 || entry.open == nullptr) return kAdapterNoDevice;
  return entry.open(device_index_);
}

int CDigentSensor::CaptureImage(uint8_t** image, int* width, int* height) {
  const AdapterEntryPoints entry = GetAdapterEntryPoints();
  if (device_index_ == -1 || entry.open == nullptr) return 0;
  const std::shared_ptr<std::mutex> capture_lock = CurrentCaptureLock();
  std::lock_guard serialised(*capture_lock);
  const ScopedAdapterDevice device(entry, Open(entry));
  if (!device.valid()) return 0;  // the lock is left with the guard
  *width = kAdapterImageWidth;
  *height = kAdapterImageHeight;
  BeginCapture();
  int result = 0;
  do {
    if (entry.capture_image == nullptr ||
        entry.capture_image(device.handle(), brightness_, image_.data()) != 1) {
      break;
    }
    // A live sensor's noise makes every readout new: the one before it again (a finger test's
    // too), or the device's last capture again, byte for byte, is a hung sensor's, and the
    // capture looks on.
    if (ReadoutChanged(image_) &&
        FingerPresent(image_, presence_count_threshold_, presence_variance_threshold_) &&
        TakeAsNewCapture(image_)) {
      *image = image_.data();
      result = 1;
      break;
    }
  } while (!CaptureShouldStop());  // the timeout (when not 0) or the stop event
  EndCapture();
  return result;
}

int CDigentSensor::IsFingerOn() {
  const AdapterEntryPoints entry = GetAdapterEntryPoints();
  const ScopedAdapterDevice device(entry, Open(entry));
  if (!device.valid() || entry.capture_image == nullptr) return 0;
  if (entry.capture_image(device.handle(), brightness_, image_.data()) != 1) return 0;
  (void)ReadoutChanged(image_);  // the capture after it must tell a repeat of this readout
  return FingerPresent(image_, presence_count_threshold_, presence_variance_threshold_) ? 1 : 0;
}

bool CDigentSensor::ReadoutChanged(std::span<const uint8_t> readout) {
  std::lock_guard hold(readouts_mutex_);
  return readouts_.Read(readout) == ReadoutWatch::kChanged;
}

int CDigentSensor::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  return 1;
}

int CDigentSensor::GetSensitivity() {
  const int level = sensitivity_;
  return level >= 0 && level <= 7 ? level : -1;
}

int CDigentSensor::SetSensitivity(int level) {
  if (level < 0 || level > 7) return 0;
  sensitivity_ = level;
  presence_count_threshold_ = kDigentSensitivityTable[level].count;
  presence_variance_threshold_ = kDigentSensitivityTable[level].variance;
  return 1;
}

int CDigentSensor::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  const AdapterEntryPoints entry = GetAdapterEntryPoints();
  if (entry.get_user_data == nullptr) return 0;
  const ScopedAdapterDevice device(entry, Open(entry));
  if (!device.valid()) return 0;
  // The adapter writes into a buffer of its own size; the caller gets what fits.
  std::array<unsigned char, kAdapterReadBuffer> data{};
  const int result = entry.get_user_data(device.handle(), data.data());
  std::copy_n(data.begin(), std::min<size_t>(data.size(), static_cast<size_t>(length)), buffer);
  return result;
}

int CDigentSensor::ReadSerial(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  const AdapterEntryPoints entry = GetAdapterEntryPoints();
  if (entry.get_serial == nullptr) return 0;
  const ScopedAdapterDevice device(entry, Open(entry));
  if (!device.valid()) return 0;
  std::array<char, kAdapterReadBuffer> text{};
  const int result = entry.get_serial(device.handle(), text.data());
  text.back() = '\0';
  std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(length)));
  return result;
}

}  // namespace sensor::type0
