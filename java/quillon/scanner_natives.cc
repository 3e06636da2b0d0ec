// JNI natives of com.velmora.QuillonSDK for the scanner table, capture and
// the callbacks: each checks and copies its Java arguments, calls the QVS_
// function of the same name and copies the results back when it returned 0
// (the scanner count and handle are written whatever the result).
#include <jni.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "com_velmora_QuillonSDK.h"
#include "java/common/jni_marshal.h"
#include "java/quillon/java_callbacks.h"
#include "scanner_api/core/capture_entry_points.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/hotplug/qvs_hotplug.h"

namespace kit_jni {
namespace {

using quillon_jni::CaptureTargets;
using quillon_jni::ScannerEventTargets;

// Scanner ID given to QVS_GetScannerHandleByID, and ID and error texts
// returned: larger than any the scanner API writes.
constexpr size_t kIdTextBuffer = 136;
// Names of the threads the kit attaches: longer ones are not the kit's.
constexpr size_t kThreadNameBuffer = 64;

using StartFunction = int (*)(void*, QVS_CaptureCallback, void*, scanner_api::CaptureEndCallback);

// QVS_StartCapturing and QVS_StartAutoCapture: the class is looked up here,
// on the caller's thread; the capture gets its own target as user pointer,
// released after the capture has told its end.
jint StartCapture(JNIEnv* env, const char* caller, StartFunction start, jlong handle,
                  jstring method_name) {
  CaptureTargets& targets = CaptureTargets::Instance();
  targets.ReleaseEnded(env);
  auto method = BoundedUtf(env, method_name, quillon_jni::kMethodNameBufferSize);
  if (!method) return kInvalidParameters;
  auto made = quillon_jni::MakeCallbackTarget(env, caller, std::move(*method));
  if (made == nullptr) return kError;
  // A class no frame can reach is refused as a missing one is: a capture
  // that runs and ends at its first frame would tell the caller nothing.
  if (!quillon_jni::CheckCaptureTarget(env, caller, *made)) {
    quillon_jni::ReleaseCallbackTarget(env, std::move(made));
    return kError;
  }
  quillon_jni::CallbackTarget* const target = targets.Keep(std::move(made));
  const int result = start(ToHandle(handle), CaptureProc, target, CaptureTargets::Ended);
  if (result != kOk) targets.Forget(env, target);
  return result;
}

// Mirrors the kit's state into QuillonSDK.initialised, which the class's exit
// hook reads.
void MirrorInitialised(JNIEnv* env, jobject self) {
  const jclass type = env->GetObjectClass(self);
  if (type == nullptr) return;
  const jfieldID field = env->GetStaticFieldID(type, "initialised", "Z");
  if (field == nullptr) {
    env->ExceptionClear();
  } else {
    const bool initialised = scanner_api::ScannerApiProcess::Instance().initialised();
    env->SetStaticBooleanField(type, field, initialised ? JNI_TRUE : JNI_FALSE);
  }
  env->DeleteLocalRef(type);
}

// Names of the threads waiting inside System.exit, from the class's
// threadsInExit(); none when the call fails (no exception is left pending).
std::vector<std::string> ThreadsInExit(JNIEnv* env, jobject self) {
  std::vector<std::string> names;
  const jclass type = env->GetObjectClass(self);
  if (type == nullptr) return names;
  const jmethodID method = env->GetStaticMethodID(type, "threadsInExit", "()[Ljava/lang/String;");
  const auto threads = static_cast<jobjectArray>(method == nullptr || env->ExceptionCheck()
                                                     ? nullptr
                                                     : env->CallStaticObjectMethod(type, method));
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->DeleteLocalRef(type);
  if (threads == nullptr) return names;
  const jsize count = env->GetArrayLength(threads);
  for (jsize i = 0; i < count; ++i) {
    const auto name = static_cast<jstring>(env->GetObjectArrayElement(threads, i));
    if (auto text = BoundedUtf(env, name, kThreadNameBuffer)) names.push_back(std::move(*text));
    if (name != nullptr) env->DeleteLocalRef(name);
  }
  env->DeleteLocalRef(threads);
  return names;
}

using IntQuery = int (*)(void*, int*);

jint QueryInt(JNIEnv* env, IntQuery query, jlong handle, jintArray out) {
  return Guarded([&] {
    if (!IsOutput(env, out)) return kInvalidParameters;
    int value = 0;
    const int result = query(ToHandle(handle), &value);
    if (result == kOk) SetInt(env, out, value);
    return result;
  });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1Init(JNIEnv* env, jobject self) {
  return Guarded([&] {
    // The exit hook ends the kit before the VM goes; a halt skips it and
    // stops the VM with kit threads inside calls into Java that never
    // return: such an end neither waits for them nor tears down what they
    // use, it ends the process at once.
    scanner_api::ScannerApiProcess::EndProcessAtOnceOnExit();
    const int result = QVS_Init();
    MirrorInitialised(env, self);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1Update(JNIEnv* env, jobject self) {
  return Guarded([&] {
    const int result = QVS_Update();
    MirrorInitialised(env, self);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1Uninit(JNIEnv* env, jobject self) {
  return Guarded([&] {
    // A kit thread that called System.exit from its callback waits for the
    // exit hook that runs this: its capture is left to the program end
    // instead of joined. With no program end under way none is left.
    const int result = scanner_api::UninitLeavingWorkers(
        quillon_jni::ThreadsInJava::Instance().ThreadsNamed(ThreadsInExit(env, self)));
    MirrorInitialised(env, self);
    // Every capture has been stopped and joined (each told its end) and the
    // hot-plug thread stopped: no worker reads a retired event target.
    CaptureTargets::Instance().ReleaseEnded(env);
    if (result == kOk) ScannerEventTargets::Instance().ReleaseRetired(env);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetScannerNumber(JNIEnv* env, jobject,
                                                                         jintArray number) {
  return Guarded([&] {
    if (!IsOutput(env, number)) return kInvalidParameters;
    int count = 0;
    const int result = QVS_GetScannerNumber(&count);
    SetInt(env, number, count);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetScannerHandle(JNIEnv* env, jobject,
                                                                         jint index,
                                                                         jlongArray handle) {
  return Guarded([&] {
    if (!IsOutput(env, handle)) return kInvalidParameters;
    void* found = nullptr;
    const int result = QVS_GetScannerHandle(index, &found);
    SetLong(env, handle, result == kOk ? FromHandle(found) : 0);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetScannerHandleByID(JNIEnv* env, jobject,
                                                                             jstring id,
                                                                             jlongArray handle) {
  return Guarded([&] {
    const auto text = BoundedUtf(env, id, kIdTextBuffer);
    if (!text || !IsOutput(env, handle)) return kInvalidParameters;
    void* found = nullptr;
    const int result = QVS_GetScannerHandleByID(text->c_str(), &found);
    if (result == kOk) SetLong(env, handle, FromHandle(found));
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetScannerIndex(JNIEnv* env, jobject,
                                                                        jlong handle,
                                                                        jintArray index) {
  return QueryInt(env, QVS_GetScannerIndex, handle, index);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetScannerID(JNIEnv* env, jobject,
                                                                     jlong handle, jbyteArray id) {
  return Guarded([&] {
    if (id == nullptr) return kInvalidParameters;
    std::array<char, kIdTextBuffer> buffer{};
    const int result = QVS_GetScannerID(ToHandle(handle), buffer.data());
    buffer.back() = '\0';
    if (result != kOk) return result;
    return CopyTextOut(env, id, buffer.data());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetScannerType(JNIEnv* env, jobject,
                                                                       jlong handle,
                                                                       jintArray type) {
  return QueryInt(env, QVS_GetScannerType, handle, type);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1IsSensorOn(JNIEnv* env, jobject,
                                                                   jlong handle, jintArray on) {
  return QueryInt(env, QVS_IsSensorOn, handle, on);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1IsCapturing(JNIEnv* env, jobject,
                                                                    jlong handle,
                                                                    jintArray capturing) {
  return QueryInt(env, QVS_IsCapturing, handle, capturing);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1IsFingerOn(JNIEnv* env, jobject,
                                                                   jlong handle, jintArray on) {
  return QueryInt(env, QVS_IsFingerOn, handle, on);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1CaptureSingleImage(JNIEnv*, jobject,
                                                                           jlong handle) {
  return Guarded([&] { return QVS_CaptureSingleImage(ToHandle(handle)); });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1StartCapturing(JNIEnv* env, jobject,
                                                                       jlong handle,
                                                                       jstring method_name) {
  return Guarded([&] {
    return StartCapture(env, "QVS_StartCapturing", scanner_api::StartCapturingUntilEnd, handle,
                        method_name);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1StartAutoCapture(JNIEnv* env, jobject,
                                                                         jlong handle,
                                                                         jstring method_name) {
  return Guarded([&] {
    return StartCapture(env, "QVS_StartAutoCapture", scanner_api::StartAutoCaptureUntilEnd, handle,
                        method_name);
  });
}

// Java relies on "no onFrame after the abort returned": outside the kit's
// capture callbacks the abort waits until the capture it stopped has ended.
// Inside an onFrame, of its own scanner or another, it cannot wait (the
// capture waited for may itself wait in its onFrame for the caller's) and
// returns at once, as the C abort does.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1AbortCapturing(JNIEnv* env, jobject,
                                                                       jlong handle) {
  return Guarded([&] {
    const int result = scanner_api::AbortCapturingAndWait(ToHandle(handle), nullptr);
    CaptureTargets::Instance().ReleaseEnded(env);
    return result;
  });
}

// The class is looked up here, on the caller's thread; ScannerEventProc
// then reaches Java from the hot-plug thread with the target as user pointer.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SetScannerCallback(JNIEnv* env, jobject,
                                                                           jstring method_name) {
  return Guarded([&] {
    auto method = BoundedUtf(env, method_name, quillon_jni::kMethodNameBufferSize);
    if (!method) return kInvalidParameters;
    auto target =
        quillon_jni::MakeCallbackTarget(env, "QVS_SetScannerCallback", std::move(*method));
    if (target == nullptr) return kError;
    const int result = QVS_SetScannerCallback(quillon_jni::ScannerEventProc, target.get());
    if (result == kOk) {
      ScannerEventTargets::Instance().Replace(std::move(target));
    } else {
      quillon_jni::ReleaseCallbackTarget(env, std::move(target));
    }
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1RemoveScannerCallback(JNIEnv*, jobject) {
  return Guarded([] {
    const int result = QVS_RemoveScannerCallback();
    ScannerEventTargets::Instance().RetireCurrent();
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SetClassName(JNIEnv* env, jobject,
                                                                     jstring class_name) {
  return Guarded([&] {
    // A name that does not fit the class-name buffer is ignored.
    const auto name = BoundedUtf(env, class_name, quillon_jni::kClassNameBufferSize);
    if (name) quillon_jni::SetCallbackClassName(*name);
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetCaptureImageBuffer(JNIEnv* env, jobject,
                                                                              jlong handle,
                                                                              jbyteArray image) {
  return Guarded([&] {
    if (image == nullptr) return kInvalidParameters;
    // The image's size is checked against the array where it is copied, so
    // a size change from another thread (image size mode) cannot overrun;
    // the native copy is as long as the image, however long the array.
    const int64_t length = LengthOf(env, image);
    std::vector<uint8_t> copy;
    const int result = scanner_api::CopyCaptureImage(
        ToHandle(handle), static_cast<size_t>(std::max<int64_t>(length, 0)), &copy);
    if (result == kOk) CopyOut(env, image, copy.data(), static_cast<int>(copy.size()));
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetCaptureImageBufferInfo(
    JNIEnv* env, jobject, jlong handle, jintArray width, jintArray height, jintArray resolution) {
  return Guarded([&] {
    if (!AreOutputs(env, width, height, resolution)) return kInvalidParameters;
    int w = 0;
    int h = 0;
    int r = 0;
    const int result = QVS_GetCaptureImageBufferInfo(ToHandle(handle), &w, &h, &r);
    if (result != kOk) return result;
    SetInt(env, width, w);
    SetInt(env, height, h);
    SetInt(env, resolution, r);
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1ClearCaptureImageBuffer(JNIEnv*, jobject,
                                                                                jlong handle) {
  return Guarded([&] { return QVS_ClearCaptureImageBuffer(ToHandle(handle)); });
}

}  // extern "C"

}  // namespace kit_jni
