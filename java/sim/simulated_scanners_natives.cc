// JNI natives of com.velmora.sim.SimulatedScanners: the simulator registry's
// virtual scanners on the process's simulated bus. They are linked into
// libQuillonSDK.so, since a second library would hold a bus of its own that
// the scanner API never reads.
#include <jni.h>

#include <string>
#include <vector>

#include "com_velmora_sim_SimulatedScanners.h"
#include "java/common/jni_marshal.h"
#include "platform/usb/process_usb_host.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"

namespace kit_jni {
namespace {

// Longer than any model name.
constexpr size_t kModelNameBuffer = 64;

const sim::registry::SimulatorRegistry& Registry() {
  static const sim::registry::SimulatorRegistry registry = [] {
    sim::registry::SimulatorRegistry made;
    sim::registry::RegisterBuiltInSimulators(made);
    return made;
  }();
  return registry;
}

// The process's simulated bus; null unless KIT_USB_HOST=simulated.
std::shared_ptr<platform::usb::SimulatedBus> Bus() { return platform::usb::ProcessSimulatedBus(); }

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
    if (!name || !IsOutput(env, device) || Registry().Find(*name) == nullptr) {
      return kInvalidParameters;
    }
    auto made = Registry().Create(*name, {});
    if (made == nullptr) return kError;
    SetLong(env, device, static_cast<jlong>(bus->Plug(std::move(made))));
    return kOk;
  });
}

// The virtual scanners draw their prints from their own scenes; none takes
// a print from outside yet.
JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_present(JNIEnv*, jobject, jlong,
                                                                      jstring) {
  return kNotSupported;
}

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_lift(JNIEnv*, jobject, jlong) {
  return kNotSupported;
}

JNIEXPORT jint JNICALL Java_com_velmora_sim_SimulatedScanners_unplug(JNIEnv*, jobject,
                                                                     jlong device) {
  return Guarded([&] {
    const auto bus = Bus();
    if (bus == nullptr) return kNotSupported;
    return bus->Unplug(static_cast<platform::usb::DeviceId>(device)) ? kOk : kInvalidParameters;
  });
}

}  // extern "C"

}  // namespace kit_jni
