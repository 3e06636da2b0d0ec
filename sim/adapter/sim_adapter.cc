// The virtual adapter library's exports (see sim_adapter_control.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/adapter/sim_adapter_control.h"
#include "sim/vendor_device/sensor_noise.h"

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
// Deviation of the sensor's pixel noise, in gray steps: far below what the
// presence test counts on an empty frame, yet no two frames are alike.
constexpr double kNoiseSigma = 2;

struct Device {
  int failing_opens = 0;
  int fail_captures_from = -1;
  std::vector<uint8_t> image;  // empty: no finger
  int image_from = 0;
  int captures = 0;
  // The noise of this plugged device: its own seed, and the frames it painted so far.
  uint64_t noise_seed = 0;
  uint64_t frames_painted = 0;
  // A frozen sensor sends the frame it painted last, whatever lies on it.
  bool frozen = false;
  std::vector<uint8_t> last_frame;
};

struct Adapter {
  std::mutex mutex;
  int count = kDefaultDevices;
  std::map<int, Device> devices;
  // Each plugged device takes its noise seed from this load's own base and the
  // devices plugged before it (never reset), so no two devices, nor one
  // plugged again, nor the devices of another load of the library, paint alike.
  const uint64_t seed_base = sim::vendor_device::NoiseHash(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  uint64_t plugs = 0;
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

// A device plugged now: noise of its own, nothing painted, not frozen.
void Plug(Adapter& a, Device& d) {
  // Hashed from the base, not from the count alone: the noise hashes its frame numbers the
  // same way, so the seeds of plugs 1 and 2 would paint alike at frames 2 and 1.
  d.noise_seed = sim::vendor_device::NoiseHash(a.seed_base + ++a.plugs);
  d.frames_painted = 0;
  d.frozen = false;
  d.last_frame.clear();
}

// The device at `index`, plugged when the table did not hold it yet (a.mutex held).
Device& DeviceAt(Adapter& a, int index) {
  auto [at, added] = a.devices.try_emplace(index);
  if (added) Plug(a, at->second);
  return at->second;
}

// What the sensor reads: the finger's image or the empty platen, with the
// sensor's noise of this frame.
std::vector<uint8_t> Paint(const std::vector<uint8_t>& scene, uint64_t seed, uint64_t frame) {
  std::vector<uint8_t> painted =
      scene.empty() ? std::vector<uint8_t>(kImageBytes, kSimAdapterEmptyGray) : scene;
  const sim::vendor_device::SensorNoise noise(seed, frame);
  for (size_t i = 0; i < painted.size(); ++i) {
    const long gray = std::lround(painted[i] + kNoiseSigma * noise.At(i));
    painted[i] = static_cast<uint8_t>(std::clamp(gray, 0L, 255L));
  }
  return painted;
}

}  // namespace

#define SIM_ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))

SIM_ADAPTER_EXPORT AdapterHandle DFP_Open(int index) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  if (index < 0 || index >= a.count) return kAdapterNoDevice;
  Device& d = DeviceAt(a, index);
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
  std::vector<uint8_t> scene;
  uint64_t seed = 0, frame_number = 0;
  bool frozen = false;
  {
    std::lock_guard hold(a.mutex);
    if (index < 0 || index >= a.count || image == nullptr) return 0;
    Device& d = DeviceAt(a, index);
    const int number = d.captures++;
    if (d.fail_captures_from >= 0 && number >= d.fail_captures_from) return 0;
    frozen = d.frozen && !d.last_frame.empty();
    if (frozen) {
      scene = d.last_frame;
    } else {
      if (!d.image.empty() && number >= d.image_from) scene = d.image;
      seed = d.noise_seed;
      frame_number = d.frames_painted++;
    }
    delay = a.delay_ms;
  }
  const int running = ++a.running;
  int seen = a.max_running.load();
  while (running > seen && !a.max_running.compare_exchange_weak(seen, running)) {
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // Painted outside the lock: two devices capture side by side.
  const std::vector<uint8_t> frame = frozen ? std::move(scene) : Paint(scene, seed, frame_number);
  std::memcpy(image, frame.data(), kImageBytes);
  if (!frozen) {
    std::lock_guard hold(a.mutex);
    auto at = a.devices.find(index);
    // Only the device that painted it keeps it (not one plugged in its place meanwhile).
    if (at != a.devices.end() && at->second.noise_seed == seed) at->second.last_frame = frame;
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
  const int plugged = std::max(count, 0);
  // A device that comes back is a device plugged again: it paints noise of its own.
  for (auto& [index, device] : a.devices) {
    if (index >= a.count && index < plugged) Plug(a, device);
  }
  a.count = plugged;
}

SIM_ADAPTER_EXPORT void SimAdapter_FailOpens(int index, int times) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  DeviceAt(a, index).failing_opens = times;
}

SIM_ADAPTER_EXPORT void SimAdapter_FailCapturesFrom(int index, int from) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  DeviceAt(a, index).fail_captures_from = from;
}

SIM_ADAPTER_EXPORT void SimAdapter_SetImage(int index, const unsigned char* image, int from) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  Device& d = DeviceAt(a, index);
  d.image =
      image != nullptr ? std::vector<uint8_t>(image, image + kImageBytes) : std::vector<uint8_t>{};
  d.image_from = from;
  d.captures = 0;
}

SIM_ADAPTER_EXPORT void SimAdapter_FreezeSensor(int index, int frozen) {
  Adapter& a = State();
  std::lock_guard hold(a.mutex);
  DeviceAt(a, index).frozen = frozen != 0;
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
