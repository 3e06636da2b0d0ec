// JNI natives of com.velmora.sim.SimulatedScanners: the simulator registry's
// virtual scanners on the process's simulated bus. They are linked into
// libQuillonSDK.so, since a second library would hold a bus of its own that
// the scanner API never reads.
#include <jni.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "com_velmora_sim_SimulatedScanners.h"
#include "java/common/jni_marshal.h"
#include "java/sim/pgm_print.h"
#include "platform/no_destructor.h"
#include "platform/usb/process_usb_host.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"

namespace kit_jni {
namespace {

// Longer than any model name.
constexpr size_t kModelNameBuffer = 64;

const sim::registry::SimulatorRegistry& Registry() {
  // Never destroyed: a callback may plug a scanner while the process exits.
  static const sim::registry::SimulatorRegistry* const registry = [] {
    auto* made = new sim::registry::SimulatorRegistry();
    sim::registry::RegisterBuiltInSimulators(*made);
    return made;
  }();
  return *registry;
}

// Longer than any path a caller needs.
constexpr size_t kPrintFileBuffer = 4096;

// The process's simulated bus; null unless KIT_USB_HOST=simulated.
std::shared_ptr<platform::usb::SimulatedBus> Bus() { return platform::usb::ProcessSimulatedBus(); }

// The devices plugged through these natives, with the registry entry that
// made them (a finger is placed the way its model says) and their number
// among the devices of their model.
struct PluggedDevice {
  const sim::registry::SimulatorEntry* entry = nullptr;
  std::shared_ptr<platform::usb::VirtualDevice> device;
  int number = 1;
};

class PluggedDevices {
 public:
  static PluggedDevices& Instance() {
    // Never destroyed: the kit's threads may still use it while the process exits.
    static platform::NoDestructor<PluggedDevices> devices;
    return *devices;
  }
  // Makes a device of `entry` and plugs it into `bus`. Its number is the
  // lowest that no plugged device of the model holds: two devices side by
  // side carry IDs of their own, and one plugged in where another was
  // pulled out carries the ID that one had, as a scanner plugged in again.
  std::optional<platform::usb::DeviceId> Plug(platform::usb::SimulatedBus& bus,
                                              const sim::registry::SimulatorEntry& entry) {
    sim::registry::SimulatorOptions options;
    {
      const std::lock_guard lock(mutex_);
      options.number = LowestFreeNumber(entry);
      reserved_.insert({&entry, options.number});
      // Every device of a model plugged in this process senses with noise of its own, as no
      // two sensors (nor one plugged in again) read a finger byte for byte alike: the first
      // keeps the registry's seed, each later one takes the next.
      options.seed += plugs_[&entry]++;
    }
    // Made and plugged outside the lock: the bus tells the kit, whose
    // callbacks may place a finger through these natives meanwhile.
    auto made = entry.factory(options);
    std::optional<platform::usb::DeviceId> id;
    if (made != nullptr) id = bus.Plug(made);
    const std::lock_guard lock(mutex_);
    reserved_.erase({&entry, options.number});
    if (id) devices_[*id] = {&entry, std::move(made), options.number};
    return id;
  }
  void Remove(platform::usb::DeviceId id) {
    const std::lock_guard lock(mutex_);
    devices_.erase(id);
  }
  std::optional<PluggedDevice> Find(platform::usb::DeviceId id) {
    const std::lock_guard lock(mutex_);
    const auto found = devices_.find(id);
    if (found == devices_.end()) return std::nullopt;
    return found->second;
  }

 private:
  int LowestFreeNumber(const sim::registry::SimulatorEntry& entry) const {
    std::set<int> taken;
    for (const auto& [id, device] : devices_) {
      if (device.entry == &entry) taken.insert(device.number);
    }
    for (const auto& [reserved_entry, number] : reserved_) {
      if (reserved_entry == &entry) taken.insert(number);
    }
    int number = 1;
    while (taken.contains(number)) ++number;
    return number;
  }

  std::mutex mutex_;
  std::map<platform::usb::DeviceId, PluggedDevice> devices_;
  // Devices of each model plugged so far.
  std::map<const sim::registry::SimulatorEntry*, uint64_t> plugs_;
  // Numbers of devices being made and plugged.
  std::set<std::pair<const sim::registry::SimulatorEntry*, int>> reserved_;
};

// Places `print` (none: lifts the finger) on a plugged device.
jint PlaceFinger(jlong device, std::optional<sim::fingerprint::Impression> print) {
  const auto plugged =
      PluggedDevices::Instance().Find(static_cast<platform::usb::DeviceId>(device));
  if (!plugged) return kInvalidParameters;
  if (!plugged->entry->place_finger) return kNotSupported;
  return plugged->entry->place_finger(*plugged->device, std::move(print)) ? kOk : kNotSupported;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_models(JNIEnv* env, jobject,
                                                                     jobjectArray names,
                                                                     jobjectArray type_codes) {
  return Guarded([&] {
    if (Bus() == nullptr) return kNotSupported;
    if (!AreOutputs(env, names, type_codes)) return kInvalidParameters;
    const auto& entries = Registry().Entries();
    const auto count = static_cast<jsize>(entries.size());
    jclass string_class = env->FindClass("java/lang/String");
    if (string_class == nullptr) return kNotSupported;
    jobjectArray list = env->NewObjectArray(count, string_class, nullptr);
    env->DeleteLocalRef(string_class);
    jintArray codes = env->NewIntArray(count);
    if (list == nullptr || codes == nullptr) return kNotSupported;  // the JVM has thrown
    for (jsize i = 0; i < count; ++i) {
      jstring name = env->NewStringUTF(entries[static_cast<size_t>(i)].name.c_str());
      if (name == nullptr) return kNotSupported;
      env->SetObjectArrayElement(list, i, name);
      env->DeleteLocalRef(name);
      const jint code = entries[static_cast<size_t>(i)].type_code;
      env->SetIntArrayRegion(codes, i, 1, &code);
    }
    env->SetObjectArrayElement(names, 0, list);
    env->SetObjectArrayElement(type_codes, 0, codes);
    env->DeleteLocalRef(list);
    env->DeleteLocalRef(codes);
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_plug(JNIEnv* env, jobject,
                                                                   jstring model,
                                                                   jlongArray device) {
  return Guarded([&] {
    const auto bus = Bus();
    if (bus == nullptr) return kNotSupported;
    const auto name = BoundedUtf(env, model, kModelNameBuffer);
    const sim::registry::SimulatorEntry* entry = name ? Registry().Find(*name) : nullptr;
    if (entry == nullptr || !IsOutput(env, device)) return kInvalidParameters;
    const auto id = PluggedDevices::Instance().Plug(*bus, *entry);
    if (!id) return kError;
    SetLong(env, device, static_cast<jlong>(*id));
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_present(JNIEnv* env, jobject,
                                                                      jlong device,
                                                                      jstring pgm_file) {
  return Guarded([&] {
    if (Bus() == nullptr) return kNotSupported;
    const auto path = BoundedUtf(env, pgm_file, kPrintFileBuffer);
    if (!path) return kInvalidParameters;
    auto print = PrintFromPgmFile(*path);
    if (!print) return kInvalidParameters;
    return PlaceFinger(device, std::move(print));
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_lift(JNIEnv*, jobject, jlong device) {
  return Guarded([&] {
    if (Bus() == nullptr) return kNotSupported;
    return PlaceFinger(device, std::nullopt);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_unplug(JNIEnv*, jobject,
                                                                     jlong device) {
  return Guarded([&] {
    const auto bus = Bus();
    if (bus == nullptr) return kNotSupported;
    const auto id = static_cast<platform::usb::DeviceId>(device);
    PluggedDevices::Instance().Remove(id);
    return bus->Unplug(id) ? kOk : kInvalidParameters;
  });
}

}  // extern "C"

}  // namespace kit_jni
