// The virtual adapter library's exports (see sim_adapter_control.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/adapter/sim_adapter_control.h"

// The calling forms of the adapter's entry points as the outside library exports them: a
// device handle is a 64-bit integer, -1 when the device could not be opened, and a capture
// writes an image of 280 x 320 gray pixels. Written here from the library's description, not
// taken from the model that loads it.
using AdapterHandle = int64_t;

namespace {

constexpr AdapterHandle kAdapterNoDevice = -1;
constexpr int kImageWidth = 280;
constexpr int kImageHeight = 320;
constexpr size_t kImageBytes = size_t{kImageWidth} * kImageHeight;
constexpr int kDefaultDevices = 2;
constexpr int kUserDataBytes = 32;

struct Device {
  int failing_opens = 0;
  int fail_captures_from = -1;
  std::vector<uint8_t> image;  // empty: no finger
  int image_from = 0;
  int captures = 0;
};

struct Adapter {
  std::mutex mutex;
  int count = kDefaultDevices;
  std::map<int, Device> devices;
  int delay_ms = 0;
  int open_handles = 0;
  std::atomic<int> captures{0};
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
};

Adapter& State() {
  static Adapter adapter;
  return adapter;
}

int IndexOf(AdapterHandle handle) { return static_cast<int>(handle - 1); }

}  // namespace

#define SIM_ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))

SIM_ADAPTER_EXPORT AdapterHandle DFP_Open(int index) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  if (index < 0 || index >= a.count) return kAdapterNoDevice;
  Device& d = a.devices[index];
  if (d.failing_opens > 0) {
    --d.failing_opens;
    return kAdapterNoDevice;
  }
  ++a.open_handles;
  return index + 1;
}

SIM_ADAPTER_EXPORT void DFP_Close(AdapterHandle handle) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  if (IndexOf(handle) >= 0 && IndexOf(handle) < a.count) --a.open_handles;
}

SIM_ADAPTER_EXPORT int DFP_CaptureImage(AdapterHandle handle, int /*brightness*/,
                                        unsigned char* image) {
  Adapter& a = State();
  const int index = IndexOf(handle);
  int delay = 0;
  std::vector<uint8_t> frame;
  {
    std::lock_guard hold(a.mutex);
    if (index < 0 || index >= a.count || image == nullptr) return 0;
    Device& d = a.devices[index];
    const int number = d.captures++;
    if (d.fail_captures_from >= 0 && number >= d.fail_captures_from) return 0;
    if (!d.image.empty() && number >= d.image_from) frame = d.image;
    delay = a.delay_ms;
  }
  const int running = ++a.running;
  int seen = a.max_running.load();
  while (running > seen && !a.max_running.compare_exchange_weak(seen, running)) {
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (frame.empty()) {
    std::memset(image, kSimAdapterEmptyGray, kImageBytes);
  } else {
    std::memcpy(image, frame.data(), kImageBytes);
  }
  --a.running;
  ++a.captures;
  return 1;
}

SIM_ADAPTER_EXPORT int DFP_GetSerial(AdapterHandle handle, char* text) {
  if (text == nullptr) return 0;
  std::snprintf(text, 32, "SIMADAPTER-%d", IndexOf(handle));
  return 1;
}

SIM_ADAPTER_EXPORT int DFP_GetUserData(AdapterHandle handle, unsigned char* buffer) {
  if (buffer == nullptr) return 0;
  for (int k = 0; k < kUserDataBytes; ++k)
    buffer[k] = static_cast<unsigned char>(IndexOf(handle) + k);
  return 1;
}

SIM_ADAPTER_EXPORT void SimAdapter_Reset() {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  a.count = kDefaultDevices;
  a.devices.clear();
  a.delay_ms = 0;
  a.open_handles = 0;
  a.captures = 0;
  a.max_running = 0;
}

SIM_ADAPTER_EXPORT void SimAdapter_SetDeviceCount(int count) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  a.count = std::max(count, 0);
}

SIM_ADAPTER_EXPORT void SimAdapter_FailOpens(int index, int times) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  a.devices[index].failing_opens = times;
}

SIM_ADAPTER_EXPORT void SimAdapter_FailCapturesFrom(int index, int from) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  a.devices[index].fail_captures_from = from;
}

SIM_ADAPTER_EXPORT void SimAdapter_SetImage(int index, const unsigned char* image, int from) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  Device& d = a.devices[index];
  d.image =
      image != nullptr ? std::vector<uint8_t>(image, image + kImageBytes) : std::vector<uint8_t>{};
  d.image_from = from;
  d.captures = 0;
}

SIM_ADAPTER_EXPORT void SimAdapter_SetCaptureDelayMs(int ms) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  a.delay_ms = std::max(ms, 0);
}

SIM_ADAPTER_EXPORT int SimAdapter_Captures() { return State().captures.load(); }

SIM_ADAPTER_EXPORT int SimAdapter_MaxConcurrentCaptures() { return State().max_running.load(); }

SIM_ADAPTER_EXPORT int SimAdapter_OpenHandles() {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  return a.open_handles;
}
