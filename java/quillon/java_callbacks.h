// Calls from the kit's capture and hot-plug threads into Java.
//
// A start native (QVS_StartCapturing, QVS_StartAutoCapture) looks up the
// callback class on the caller's thread, where the application's class loader
// finds it, and makes a CallbackTarget: its own global class reference, its
// own copy of the method name and the VM. The target is the capture's user
// pointer, so captures of several scanners never share rewritable state, and
// it lives until that scanner's capture has ended (CaptureTargets).
//
// Every callback attaches its thread for the one call, under a name of its
// own (ThreadsInJava), and detaches it again (only when it attached it), and
// never leaves a Java exception pending: a thread left attached would keep
// the JVM from exiting.
#pragma once

#include <jni.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillon_jni {

// Class-name buffer of the callbacks: 255 bytes and the terminator.
inline constexpr size_t kClassNameBufferSize = 256;
// Method-name buffers of the capture and scanner-event callbacks.
inline constexpr size_t kMethodNameBufferSize = 128;

// The class named by QVS_SetClassName, in FindClass form (slashes).
void SetCallbackClassName(std::string_view dotted_name);
std::string CallbackClassName();

struct CallbackTarget {
  JavaVM* vm = nullptr;
  jclass type = nullptr;  // global reference
  std::string class_name;
  std::string method;
};

// Looks up the callback class on the caller's thread. A missing class shows
// "<caller> - Class not found (class name = ...)" and gives nullptr, with no
// Java exception left pending.
std::unique_ptr<CallbackTarget> MakeCallbackTarget(JNIEnv* env, std::string_view caller,
                                                   std::string method);
void ReleaseCallbackTarget(JNIEnv* env, std::unique_ptr<CallbackTarget> target);

// Checks on the caller's thread that capture frames can reach `target`: its
// class is neither abstract nor an interface, has a constructor without
// arguments and a method of the target's name taking (int, byte[], int,
// int, int). Otherwise shows "<caller> - Cannot use class <name>: <why>",
// logs "<caller>() Cannot use class <name>: <why>" and gives false, with no
// Java exception left pending; the capture would otherwise run and deliver
// nothing.
bool CheckCaptureTarget(JNIEnv* env, std::string_view caller, const CallbackTarget& target);

// The targets of the captures the natives started. Each belongs to its own
// capture, never to a handle: a handle is a table position, and after an
// unplug the same position names another scanner while the first one's
// capture still calls back with its target. A target is released once its
// capture has told it ended (from the worker, where no JNI call is made, so
// the release waits for the next native call that brings a JNIEnv).
class CaptureTargets {
 public:
  static CaptureTargets& Instance();
  // Keeps `target` for a capture about to start; the pointer is the
  // capture's user pointer.
  CallbackTarget* Keep(std::unique_ptr<CallbackTarget> target);
  // The start failed: the capture never uses `target`.
  void Forget(JNIEnv* env, CallbackTarget* target);
  // The capture end notice (a scanner_api::CaptureEndCallback).
  static void Ended(void* user);
  // Releases every target whose capture has ended.
  void ReleaseEnded(JNIEnv* env);

 private:
  std::mutex mutex_;
  std::map<const CallbackTarget*, std::unique_ptr<CallbackTarget>> running_;
  std::vector<std::unique_ptr<CallbackTarget>> ended_;
};

// The target of the scanner-event callback (QVS_SetScannerCallback). The
// hot-plug thread reads the target it was handed without a lock and may be
// delivering an event while a new target is set or the callback removed, so
// a replaced target is only retired; retired targets are released once
// QVS_Uninit has stopped the hot-plug thread (no event runs then). The
// current target survives QVS_Uninit, as the callback setting does.
class ScannerEventTargets {
 public:
  static ScannerEventTargets& Instance();
  // Makes `target` current and retires the one it replaces.
  void Replace(std::unique_ptr<CallbackTarget> target);
  // Retires the current target (the callback was removed).
  void RetireCurrent();
  void ReleaseRetired(JNIEnv* env);

 private:
  std::mutex mutex_;
  std::unique_ptr<CallbackTarget> current_;
  std::vector<std::unique_ptr<CallbackTarget>> retired_;
};

// The kit threads inside a call into Java now. Each is attached under a name
// of its own while it calls, so that the program-end hook can tell which of
// them called System.exit: such a thread waits for the hook and must not be
// waited for in turn.
class ThreadsInJava {
 public:
  static ThreadsInJava& Instance();
  // Registers the calling thread; returns the name to attach it under.
  std::string Enter();
  void Leave(const std::string& name);
  // The threads (of those inside Java now) attached under one of `names`.
  std::vector<std::thread::id> ThreadsNamed(const std::vector<std::string>& names);

 private:
  std::mutex mutex_;
  std::map<std::string, std::thread::id> inside_;
  uint64_t next_ = 0;
};

// The scanner-event callback: `user` is a CallbackTarget. Returns 1 when the
// event was delivered, 0 otherwise (with a message box).
int ScannerEventProc(const char* id, int attached, void* user);

}  // namespace quillon_jni

extern "C" {
// The capture callback the streaming natives install; `user` is the
// capture's CallbackTarget. Returns 1 (the capture goes on until aborted),
// 0 when Java cannot be reached (the capture ends).
JNIEXPORT int CaptureProc(void* handle, int fingerOn, unsigned char* image, int width, int height,
                          int resolution, void* user);
}
