// ScannerApiProcess: the process-wide state of the scanner API, in one
// owning object: the scanner table, the initialised flag, the adapter
// library, what probing works from and the hooks into separately built
// modules. Creating it starts the kit's log and installs the image-dump
// writer for the transports, as loading the library does. The QVS_ functions reach it through
// Instance(); tests reach it the same way to swap the probe sources, the
// clock and the hooks (scanner_api/testing has scoped helpers).
//
// Thread-safety: the table is safe from any thread. Init, Uninit, Update,
// AddScannerEntry, RemoveScannerEntry and CompactScannerTable change the
// table and are run by one thread at a time (the API's initialisation, or
// the hot-plug thread); the setters are for set-up before QVS_Init.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "scanner_api/core/capture_control.h"
#include "scanner_api/core/module_hooks.h"
#include "scanner_api/core/scanner_table.h"
#include "scanner_api/core/sensor_factory.h"

namespace scanner_api {

// The outside adapter library's file name on this platform.
inline constexpr const char* kAdapterLibraryFileName = "libQVScanner_IZZIX.so";
// Devices of the adapter library and of the oldest model tried by index.
inline constexpr int kIndexProbeCount = 50;
// The Windows 9x family does not exist here.
inline constexpr bool kWin9x = false;

class ScannerApiProcess {
 public:
  // The process's object, never destroyed: at the process's end the kit's
  // threads may still run and use it. A program that ends (exit, a return
  // from main) with the kit initialised has its captures ended then, as by
  // QVS_Uninit, except the one whose callback called exit (it waits there).
  static ScannerApiProcess& Instance();
  // A process end with the kit still up then ends the process at once, with
  // its exit code, instead of ending the captures: set where a kit thread may
  // be stopped for good at that end (a Java VM halts with kit threads inside
  // its calls; its orderly end uninitialises the kit first). Neither waits
  // for those threads nor lets the rest of the end free what they use.
  static void EndProcessAtOnceOnExit();

  ScannerApiProcess();
  ~ScannerApiProcess();
  ScannerApiProcess(const ScannerApiProcess&) = delete;
  ScannerApiProcess& operator=(const ScannerApiProcess&) = delete;

  int Init();
  // Uninit and Update refuse with -211 on a capture worker's thread (inside
  // a capture callback): they would wait for that very worker.
  int Uninit();
  // Uninit leaving the records whose worker runs on a thread in `left`: those
  // are neither aborted nor waited for, and are kept for good.
  int UninitLeaving(const std::vector<std::thread::id>& left);
  int Update();

  // AddScannerEntry: 0 added, -1 no sensor, -203 the table is full (the
  // sensor is destroyed).
  int AddScannerEntry(int kind, std::unique_ptr<sensor::CFingerprintSensor> sensor);
  // Stops the captures of the scanner at `index`, then empties its position;
  // the record is freed once no caller uses it any more.
  void RemoveScannerEntry(int index);
  void CompactScannerTable();
  // Loads the adapter library when it is not loaded, installs its entry
  // points and adds its devices: 0, or -203 when the table fills up.
  int BindAdapterLibrary();
  std::unique_ptr<sensor::CFingerprintSensor> CreateSensor(int index, int kind);

  bool initialised() const { return initialised_.load(); }
  ScannerTable& table() { return table_; }
  platform::Clock& clock() { return *clock_; }
  CaptureThreadStarter capture_thread_starter() const { return capture_thread_starter_.load(); }
  const ModuleHooks& hooks() const { return hooks_; }

  // Set-up (tests and the modules that own the hooks). Each returns what it
  // replaced.
  ProbeSources SwapProbeSources(ProbeSources sources);
  platform::Clock& SwapClock(platform::Clock& clock);
  std::string SwapAdapterLibraryPath(std::string path);
  ModuleHooks SwapModuleHooks(ModuleHooks hooks);
  CaptureThreadStarter SwapCaptureThreadStarter(CaptureThreadStarter starter);

 private:
  // Run at the process's end (registered by the first QVS_Init).
  static void EndAtProcessExit(int status, void* unused);
  int ProbeCount(int kind) const;
  int ProbeKinds();
  // Stops every capture, frees every record, unloads the adapter library
  // and stops the hot-plug thread; records whose worker runs on a thread in
  // `left` are left running and kept.
  void ReleaseEverything(const std::vector<std::thread::id>& left = {});
  void UnloadAdapterLibrary();

  ScannerTable table_;
  std::atomic<bool> initialised_{false};
  platform::Clock* clock_;
  std::atomic<CaptureThreadStarter> capture_thread_starter_{StartCaptureThread};
  ProbeSources probe_sources_;
  ModuleHooks hooks_;
  HotPlugWindow hot_plug_window_ = nullptr;
  std::string adapter_library_path_ = kAdapterLibraryFileName;
  platform::DynamicLibrary adapter_library_;
  // Records left to a program end that waits for their worker: freeing one
  // would join that worker. Held on the heap and never freed, so that the
  // process's own destruction at exit does not free them either.
  std::vector<RecordRef>* const left_behind_ = new std::vector<RecordRef>();
};

}  // namespace scanner_api
