#include "java/quillon/java_callbacks.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/logging.h"
#include "platform/message_box.h"
#include "platform/no_destructor.h"

namespace quillon_jni {
namespace {

// Message texts holding a class or method name are cut to their buffer.
constexpr size_t kMessageBufferSize = 128;

constexpr const char* kCaptureSignature = "(I[BIII)V";
constexpr const char* kScannerEventSignature = "([CI)V";
constexpr jsize kScannerIdChars = 64;

std::mutex class_name_mutex;

// The class name in slashes, at most kClassNameBufferSize - 1 bytes. Never
// destroyed: a Java thread inside a native may still read it while the
// process exits (a halted VM leaves such threads running).
std::string& ClassName() {
  static platform::NoDestructor<std::string> name;
  return *name;
}

// Error message without a caption, the way every callback failure is shown.
void ShowError(std::string text) {
  if (text.size() > kMessageBufferSize - 1) text.resize(kMessageBufferSize - 1);
  platform::ShowMessageBox("", text);
}

std::string WithName(std::string_view prefix, std::string_view name, std::string_view suffix) {
  return std::string(prefix) + std::string(name) + std::string(suffix);
}

// Clears a pending Java exception and logs it; true when there was one.
bool ClearException(JNIEnv* env, std::string_view where) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  platform::LogLine(platform::Logger::kBusiness, platform::LogLevel::kError,
                    std::string(where) + ": Java exception cleared");
  return true;
}

// Attaches the calling thread for one callback. On every way out it clears
// a pending exception and detaches the thread, but only when this scope
// attached it: a thread the JVM already knew stays attached.
class AttachedThread {
 public:
  AttachedThread(JavaVM* vm, std::string_view where, const std::string& name)
      : vm_(vm), where_(where) {
    void* env = nullptr;
    result_ = vm_->GetEnv(&env, JNI_VERSION_1_8);
    if (result_ == JNI_EDETACHED) {
      JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(name.c_str()), nullptr};
      result_ = vm_->AttachCurrentThread(&env, &args);
      attached_here_ = result_ == JNI_OK;
    }
    if (result_ == JNI_OK) env_ = static_cast<JNIEnv*>(env);
  }
  ~AttachedThread() {
    if (env_ != nullptr) ClearException(env_, where_);
    if (attached_here_) vm_->DetachCurrentThread();
  }
  AttachedThread(const AttachedThread&) = delete;
  AttachedThread& operator=(const AttachedThread&) = delete;

  JNIEnv* env() const { return env_; }
  jint result() const { return result_; }

 private:
  JavaVM* vm_;
  std::string_view where_;
  JNIEnv* env_ = nullptr;
  jint result_ = JNI_ERR;
  bool attached_here_ = false;
};

// A local reference deleted when the scope ends (the thread may stay
// attached, so local references must not pile up).
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject object) : env_(env), object_(object) {}
  ~LocalRef() {
    if (object_ != nullptr) env_->DeleteLocalRef(object_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return object_; }

 private:
  JNIEnv* env_;
  jobject object_;
};

// Registers this thread as inside Java for the scope, under the name it is
// attached with.
class InJava {
 public:
  InJava() : name_(ThreadsInJava::Instance().Enter()) {}
  ~InJava() { ThreadsInJava::Instance().Leave(name_); }
  InJava(const InJava&) = delete;
  InJava& operator=(const InJava&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A capture callback that cannot reach Java ends the capture; the log says
// why (the capture shows no message box for it).
void LogCaptureEnd(const std::string& cause) {
  platform::LogLine(platform::Logger::kBusiness, platform::LogLevel::kError,
                    cause + ": the capture ends");
}

std::string SyncError(jint result) {
  return "Cannot synchronize threads (err = " + std::to_string(result) + ")";
}

}  // namespace

void SetCallbackClassName(std::string_view dotted_name) {
  std::string name(dotted_name);
  std::replace(name.begin(), name.end(), '.', '/');
  const std::lock_guard lock(class_name_mutex);
  ClassName() = std::move(name);
}

std::string CallbackClassName() {
  const std::lock_guard lock(class_name_mutex);
  return ClassName();
}

std::unique_ptr<CallbackTarget> MakeCallbackTarget(JNIEnv* env, std::string_view caller,
                                                   std::string method) {
  auto target = std::make_unique<CallbackTarget>();
  target->class_name = CallbackClassName();
  target->method = std::move(method);
  jclass found = target->class_name.empty() ? nullptr : env->FindClass(target->class_name.c_str());
  ClearException(env, caller);  // NoClassDefFoundError must not reach the caller
  if (found == nullptr) {
    ShowError(WithName(
        std::string(caller) + " - Class not found (class name = ", target->class_name, ")"));
    return nullptr;
  }
  target->type = static_cast<jclass>(env->NewGlobalRef(found));
  env->DeleteLocalRef(found);
  if (target->type == nullptr || env->GetJavaVM(&target->vm) != JNI_OK) {
    ClearException(env, caller);
    ReleaseCallbackTarget(env, std::move(target));
    return nullptr;
  }
  return target;
}

namespace {

// java.lang.reflect.Modifier's bits.
constexpr jint kInterfaceModifier = 0x0200;
constexpr jint kAbstractModifier = 0x0400;

// Why no instance of `target`'s class can take frames, or empty. A check
// that cannot be made (no answer from getModifiers) finds nothing.
std::string CaptureTargetProblem(JNIEnv* env, const CallbackTarget& target) {
  constexpr std::string_view kWhere = "CheckCaptureTarget";
  const LocalRef class_type(env, env->GetObjectClass(target.type));
  const jmethodID modifiers_of =
      class_type.get() == nullptr
          ? nullptr
          : env->GetMethodID(static_cast<jclass>(class_type.get()), "getModifiers", "()I");
  if (modifiers_of == nullptr || ClearException(env, kWhere)) return {};
  const jint modifiers = env->CallIntMethod(target.type, modifiers_of);
  if (ClearException(env, kWhere)) return {};
  if ((modifiers & kInterfaceModifier) != 0) return "it is an interface";
  if ((modifiers & kAbstractModifier) != 0) return "it is abstract";
  if (env->GetMethodID(target.type, "<init>", "()V") == nullptr) {
    ClearException(env, kWhere);
    return "it has no constructor without arguments";
  }
  if (env->GetMethodID(target.type, target.method.c_str(), kCaptureSignature) == nullptr) {
    ClearException(env, kWhere);
    return "it has no method " + target.method + "(int, byte[], int, int, int)";
  }
  return {};
}

}  // namespace

bool CheckCaptureTarget(JNIEnv* env, std::string_view caller, const CallbackTarget& target) {
  const std::string problem = CaptureTargetProblem(env, target);
  if (problem.empty()) return true;
  const std::string cause = "Cannot use class " + target.class_name + ": " + problem;
  // The message box may be cut to its buffer (or shown instead of logged):
  // the log entry always carries the whole cause.
  platform::LogLine(platform::Logger::kBusiness, platform::LogLevel::kError,
                    std::string(caller) + "() " + cause);
  ShowError(std::string(caller) + " - " + cause);
  return false;
}

void ReleaseCallbackTarget(JNIEnv* env, std::unique_ptr<CallbackTarget> target) {
  if (target != nullptr && target->type != nullptr) env->DeleteGlobalRef(target->type);
}

ThreadsInJava& ThreadsInJava::Instance() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<ThreadsInJava> threads;
  return *threads;
}

std::string ThreadsInJava::Enter() {
  const std::lock_guard lock(mutex_);
  std::string name = "QuillonSDK callback " + std::to_string(++next_);
  inside_[name] = std::this_thread::get_id();
  return name;
}

void ThreadsInJava::Leave(const std::string& name) {
  const std::lock_guard lock(mutex_);
  inside_.erase(name);
}

std::vector<std::thread::id> ThreadsInJava::ThreadsNamed(const std::vector<std::string>& names) {
  const std::lock_guard lock(mutex_);
  std::vector<std::thread::id> found;
  for (const std::string& name : names) {
    const auto entry = inside_.find(name);
    if (entry != inside_.end()) found.push_back(entry->second);
  }
  return found;
}

CaptureTargets& CaptureTargets::Instance() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<CaptureTargets> targets;
  return *targets;
}

CallbackTarget* CaptureTargets::Keep(std::unique_ptr<CallbackTarget> target) {
  CallbackTarget* const kept = target.get();
  const std::lock_guard lock(mutex_);
  running_[kept] = std::move(target);
  return kept;
}

void CaptureTargets::Forget(JNIEnv* env, CallbackTarget* target) {
  std::unique_ptr<CallbackTarget> forgotten;
  {
    const std::lock_guard lock(mutex_);
    const auto found = running_.find(target);
    if (found == running_.end()) return;
    forgotten = std::move(found->second);
    running_.erase(found);
  }
  ReleaseCallbackTarget(env, std::move(forgotten));
}

void CaptureTargets::Ended(void* user) {
  CaptureTargets& targets = Instance();
  const std::lock_guard lock(targets.mutex_);
  const auto found = targets.running_.find(static_cast<const CallbackTarget*>(user));
  if (found == targets.running_.end()) return;
  targets.ended_.push_back(std::move(found->second));
  targets.running_.erase(found);
}

void CaptureTargets::ReleaseEnded(JNIEnv* env) {
  std::vector<std::unique_ptr<CallbackTarget>> released;
  {
    const std::lock_guard lock(mutex_);
    released.swap(ended_);
  }
  for (auto& target : released) ReleaseCallbackTarget(env, std::move(target));
}

ScannerEventTargets& ScannerEventTargets::Instance() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<ScannerEventTargets> targets;
  return *targets;
}

void ScannerEventTargets::Replace(std::unique_ptr<CallbackTarget> target) {
  const std::lock_guard lock(mutex_);
  if (current_ != nullptr) retired_.push_back(std::move(current_));
  current_ = std::move(target);
}

void ScannerEventTargets::RetireCurrent() {
  const std::lock_guard lock(mutex_);
  if (current_ != nullptr) retired_.push_back(std::move(current_));
}

void ScannerEventTargets::ReleaseRetired(JNIEnv* env) {
  std::vector<std::unique_ptr<CallbackTarget>> released;
  {
    const std::lock_guard lock(mutex_);
    released.swap(retired_);
  }
  for (auto& target : released) ReleaseCallbackTarget(env, std::move(target));
}

int ScannerEventProc(const char* id, int attached, void* user) {
  const auto* target = static_cast<const CallbackTarget*>(user);
  if (target == nullptr || target->vm == nullptr) {
    ShowError("Java virtual machine not initialized");
    return 0;
  }
  const InJava inside;
  AttachedThread thread(target->vm, "ScannerEventProc", inside.name());
  JNIEnv* env = thread.env();
  if (env == nullptr) {
    ShowError(SyncError(thread.result()));
    return 0;
  }
  // The ID's bytes widened to chars up to its terminator, zeros after it.
  jchar chars[kScannerIdChars] = {};
  for (jsize i = 0; id != nullptr && i < kScannerIdChars && id[i] != '\0'; ++i) {
    chars[i] = static_cast<unsigned char>(id[i]);
  }
  const LocalRef array(env, env->NewCharArray(kScannerIdChars));
  if (array.get() == nullptr) return 0;
  env->SetCharArrayRegion(static_cast<jcharArray>(array.get()), 0, kScannerIdChars, chars);
  if (target->type == nullptr) {
    ShowError(
        WithName("Scanner callback - Class not found (class name = ", target->class_name, ")"));
    return 0;
  }
  const jmethodID constructor = env->GetMethodID(target->type, "<init>", "()V");
  const LocalRef object(env, constructor == nullptr || ClearException(env, "ScannerEventProc")
                                 ? nullptr
                                 : env->NewObject(target->type, constructor));
  if (object.get() == nullptr || ClearException(env, "ScannerEventProc")) {
    ShowError("Scanner callback - Cannot create function object");
    return 0;
  }
  const jmethodID method =
      env->GetMethodID(target->type, target->method.c_str(), kScannerEventSignature);
  if (method == nullptr || ClearException(env, "ScannerEventProc")) {
    ShowError(WithName("Scanner callback - Cannot find method ", target->method, ""));
    return 0;
  }
  env->CallVoidMethod(object.get(), method, array.get(), static_cast<jint>(attached));
  ClearException(env, "ScannerEventProc");
  return 1;
}

}  // namespace quillon_jni

using quillon_jni::CallbackTarget;

extern "C" JNIEXPORT int CaptureProc(void* /*handle*/, int fingerOn, unsigned char* image,
                                     int width, int height, int resolution, void* user) {
  auto* target = static_cast<CallbackTarget*>(user);
  if (target == nullptr || target->vm == nullptr) {
    quillon_jni::ShowError("Java virtual machine not initialized");
    return 0;
  }
  const quillon_jni::InJava inside;
  quillon_jni::AttachedThread thread(target->vm, "CaptureProc", inside.name());
  JNIEnv* env = thread.env();
  if (env == nullptr) {
    quillon_jni::ShowError(quillon_jni::SyncError(thread.result()));
    return 0;
  }
  const int64_t pixels = width > 0 && height > 0 ? int64_t{width} * height : 0;
  if (pixels > INT32_MAX || (pixels > 0 && image == nullptr)) return 0;
  const quillon_jni::LocalRef array(env, env->NewByteArray(static_cast<jsize>(pixels)));
  if (array.get() == nullptr) return 0;
  env->SetByteArrayRegion(static_cast<jbyteArray>(array.get()), 0, static_cast<jsize>(pixels),
                          reinterpret_cast<const jbyte*>(image));
  if (target->type == nullptr) {
    quillon_jni::ShowError(quillon_jni::WithName(
        "Capture callback - Class not found (class name = ", target->class_name, ")"));
    return 0;
  }
  // A new instance per frame: the Java method keeps no state between frames.
  const jmethodID constructor = env->GetMethodID(target->type, "<init>", "()V");
  const quillon_jni::LocalRef object(
      env, constructor == nullptr || quillon_jni::ClearException(env, "CaptureProc")
               ? nullptr
               : env->NewObject(target->type, constructor));
  if (object.get() == nullptr || quillon_jni::ClearException(env, "CaptureProc")) {
    quillon_jni::LogCaptureEnd(quillon_jni::WithName(
        "Capture callback - Cannot create function object (class name = ", target->class_name,
        ")"));
    return 0;
  }
  const jmethodID method =
      env->GetMethodID(target->type, target->method.c_str(), quillon_jni::kCaptureSignature);
  if (method == nullptr || quillon_jni::ClearException(env, "CaptureProc")) {
    quillon_jni::LogCaptureEnd(
        quillon_jni::WithName("Capture callback - Cannot find method ", target->method, ""));
    return 0;
  }
  env->CallVoidMethod(object.get(), method, static_cast<jint>(fingerOn), array.get(),
                      static_cast<jint>(width), static_cast<jint>(height),
                      static_cast<jint>(resolution));
  quillon_jni::ClearException(env, "CaptureProc");
  return 1;
}
