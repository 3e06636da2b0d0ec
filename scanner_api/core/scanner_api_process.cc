#include "scanner_api/core/scanner_api_process.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/no_destructor.h"
#include "scanner_api/core/api_log.h"
#include "scanner_api/core/capture_control.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/hotplug/hot_plug_service.h"
#include "scanner_api/logging/image_dump.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/registration/enroll_server_registration.h"
#include "sensor/registry/built_in_models.h"
#include "sensor/type0/adapter_entry_points.h"

namespace scanner_api {
namespace {

using sensor::registry::ModelDescriptor;
using sensor::registry::ProbeMethod;

constexpr int kUsbCountMask = 0xFF;

ModuleHooks DefaultHooks() {
  ModuleHooks hooks;
  hooks.start_hot_plug = [] { return hotplug::StartHotPlugThread(); };
  hooks.stop_hot_plug = [] { hotplug::StopHotPlugThread(); };
  hooks.ensure_enroll_server = [](const char* file_name, const char* export_name) {
    return EnsureEnrollUIServerRegistered(file_name, export_name);
  };
  hooks.set_log_mode = [](int mode) { return ApplyLogMode(mode); };
  hooks.set_log_file = [](const char* file_name) { return SetLogFileName(file_name); };
  return hooks;
}

sensor::type0::AdapterEntryPoints ResolveEntryPoints(const platform::DynamicLibrary& library) {
  using namespace sensor::type0;
  AdapterEntryPoints entry_points;
  entry_points.open = library.Function<DfpOpenFn>(kDfpOpenName);
  entry_points.close = library.Function<DfpCloseFn>(kDfpCloseName);
  entry_points.get_user_data = library.Function<DfpGetUserDataFn>(kDfpGetUserDataName);
  entry_points.get_serial = library.Function<DfpGetSerialFn>(kDfpGetSerialName);
  entry_points.capture_image = library.Function<DfpCaptureImageFn>(kDfpCaptureImageName);
  return entry_points;
}

// Uninit ends every capture and waits for each; from a capture callback one
// of them is the caller's own, whose abort waits for the callback to return:
// the call would never return. Refused instead, with nothing changed, so the
// callback returns and the program can end the capture itself.
bool RefusedOnCaptureWorker(const char* function) {
  if (!OnCaptureWorkerThread()) return false;
  LogFailure(function, "QVS_ERR_CAPTURE_RUNNING (called from a capture callback)");
  return true;
}

// Whether a process end with the kit up ends the process at once.
std::atomic<bool> end_process_at_once{false};

}  // namespace

ScannerApiProcess& ScannerApiProcess::Instance() {
  static platform::NoDestructor<ScannerApiProcess> process;
  return *process;
}

void ScannerApiProcess::EndProcessAtOnceOnExit() { end_process_at_once = true; }

// Runs before the exit handlers registered ahead of the first QVS_Init (the
// system libraries' clean-ups among them). The exiting thread may be a
// capture worker (exit called in its callback): that capture is left
// running, since its worker cannot end before exit returns, which it never
// does.
void ScannerApiProcess::EndAtProcessExit(int status, void* /*unused*/) {
  ScannerApiProcess& process = Instance();
  if (!process.initialised_) return;
  if (end_process_at_once) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  process.ReleaseEverything({std::this_thread::get_id()});
  process.initialised_ = false;
}

ScannerApiProcess::ScannerApiProcess()
    : clock_(&platform::SystemClock()),
      probe_sources_{BuiltInSensorFactory(), SystemDeviceCounts()},
      hooks_(DefaultHooks()) {
  EnsureScannerLogStarted();
  InstallImageDumpHook();
}

ScannerApiProcess::~ScannerApiProcess() {
  // Unloading with the kit still up: end the captures before the records go.
  if (initialised_) ReleaseEverything();
}

int ScannerApiProcess::Init() {
  if (initialised_) {
    LogFailureCode("QVS_Init", QVS_ERR_ALREADY_INITIALIZED);
    return QVS_ERR_ALREADY_INITIALIZED;
  }
  if (!kWin9x && hooks_.start_hot_plug) hot_plug_window_ = hooks_.start_hot_plug();
  table_.TakeAll();
  UnloadAdapterLibrary();
  int result = ProbeKinds();
  if (result == QVS_OK) result = BindAdapterLibrary();
  if (result == QVS_ERR_DEVICE_NUMBER_EXCEED) {
    ReleaseEverything();
    LogFailureCode("QVS_Init", result);
    return result;
  }
  if (hooks_.ensure_enroll_server) {
    (void)hooks_.ensure_enroll_server(kEnrollServerLibraryFile, kRegisterServerExport);
  }
  initialised_ = true;
  if (this == &Instance()) {
    static std::once_flag registered;
    // on_exit, for the exit code an end at once passes on.
    std::call_once(registered,
                   [] { (void)on_exit(&ScannerApiProcess::EndAtProcessExit, nullptr); });
  }
  LogSuccess("QVS_Init");
  return QVS_OK;
}

// Scanners take their positions in the models' probe order; the adapter's
// devices come after all of them.
int ScannerApiProcess::ProbeKinds() {
  for (const int kind : sensor::registry::BuiltInModels().ProbeOrder()) {
    const int tries = ProbeCount(kind);
    for (int index = 0; index < tries; ++index) {
      if (AddScannerEntry(kind, CreateSensor(index, kind)) == QVS_ERR_DEVICE_NUMBER_EXCEED) {
        return QVS_ERR_DEVICE_NUMBER_EXCEED;
      }
    }
  }
  return QVS_OK;
}

int ScannerApiProcess::ProbeCount(int kind) const {
  const ModelDescriptor* model = sensor::registry::BuiltInModels().FindByKind(kind);
  if (model == nullptr) return 0;
  const DeviceCounts& counts = probe_sources_.counts;
  switch (model->probe) {
    case ProbeMethod::kHidProducts: {
      if (!counts.hid) return 0;
      int present = 0;
      for (const sensor::registry::ModelUsbId& id : model->usb_ids) {
        present += counts.hid(id.vendor_id, id.product_id);
      }
      return present;
    }
    case ProbeMethod::kIndexRange:
      return kIndexProbeCount;
    case ProbeMethod::kUsbInterfaces:
      if (kWin9x) return kIndexProbeCount;
      return counts.scanner_usb ? (counts.scanner_usb() & kUsbCountMask) : 0;
    case ProbeMethod::kAdapterLibrary:
      break;
  }
  return 0;
}

int ScannerApiProcess::Uninit() { return UninitLeaving({}); }

int ScannerApiProcess::UninitLeaving(const std::vector<std::thread::id>& left) {
  if (!initialised_) {
    LogFailureCode("QVS_Uninit", QVS_ERR_NOT_INITIALIZED);
    return QVS_ERR_NOT_INITIALIZED;
  }
  if (RefusedOnCaptureWorker("QVS_Uninit")) return QVS_ERR_CAPTURE_RUNNING;
  ReleaseEverything(left);
  initialised_ = false;
  LogSuccess("QVS_Uninit");
  return QVS_OK;
}

int ScannerApiProcess::Update() {
  if (!initialised_) {
    LogFailureCode("QVS_Update", QVS_ERR_NOT_INITIALIZED);
    return QVS_ERR_NOT_INITIALIZED;
  }
  if (RefusedOnCaptureWorker("QVS_Update")) return QVS_ERR_CAPTURE_RUNNING;
  int result = Uninit();
  if (result != QVS_OK) {
    LogFailure("QVS_Update", "QVS_Uninit failed : " + std::to_string(result));
    return result;
  }
  result = Init();
  if (result != QVS_OK) {
    LogFailure("QVS_Update", "QVS_Init failed : " + std::to_string(result));
    return result;
  }
  LogSuccess("QVS_Update");
  return QVS_OK;
}

void ScannerApiProcess::ReleaseEverything(const std::vector<std::thread::id>& left) {
  // The hot-plug thread changes the table too: it is stopped (and a notice
  // it is handling finished) before the table is released.
  if (!kWin9x && hooks_.stop_hot_plug) hooks_.stop_hot_plug();
  hot_plug_window_ = nullptr;
  // Abort every capture first so they wind down together, then wait for
  // each before anything is freed.
  std::vector<RecordRef> records;
  for (int index = 0; index < table_.count(); ++index) {
    RecordRef record = table_.RecordAt(index);
    if (!record) continue;
    const std::thread::id worker = record->workerThread.load();
    if (worker != std::thread::id() && std::find(left.begin(), left.end(), worker) != left.end()) {
      left_behind_->push_back(std::move(record));
      continue;
    }
    records.push_back(std::move(record));
  }
  for (const RecordRef& record : records) (void)AbortCapturing(*record, *clock_);
  for (const RecordRef& record : records) StopCaptures(*record, *clock_);
  records.clear();
  table_.TakeAll();
  UnloadAdapterLibrary();
}

int ScannerApiProcess::AddScannerEntry(int kind,
                                       std::unique_ptr<sensor::CFingerprintSensor> sensor) {
  if (!sensor) return QVS_ERROR;
  if (table_.count() >= kMaxScanners) return QVS_ERR_DEVICE_NUMBER_EXCEED;
  auto record = std::make_shared<ScannerRecord>(kind, std::move(sensor));
  return table_.Append(std::move(record)) ? QVS_OK : QVS_ERR_DEVICE_NUMBER_EXCEED;
}

void ScannerApiProcess::RemoveScannerEntry(int index) {
  RecordRef record = table_.RecordAt(index);
  if (!record) return;
  StopCaptures(*record, *clock_);
  table_.Detach(record.get());
}

void ScannerApiProcess::CompactScannerTable() { table_.Compact(); }

std::unique_ptr<sensor::CFingerprintSensor> ScannerApiProcess::CreateSensor(int index, int kind) {
  return scanner_api::CreateSensor(probe_sources_.factory, index, kind, hot_plug_window_);
}

int ScannerApiProcess::BindAdapterLibrary() {
  if (!adapter_library_.IsOpen()) {
    if (!adapter_library_.Open(adapter_library_path_)) return QVS_OK;  // no adapter: no failure
    sensor::type0::InstallAdapterEntryPoints(ResolveEntryPoints(adapter_library_));
  }
  for (const ModelDescriptor& model : sensor::registry::BuiltInModels().Entries()) {
    if (model.probe != ProbeMethod::kAdapterLibrary) continue;
    for (int index = 0; index < kIndexProbeCount; ++index) {
      if (AddScannerEntry(model.kind, CreateSensor(index, model.kind)) ==
          QVS_ERR_DEVICE_NUMBER_EXCEED) {
        return QVS_ERR_DEVICE_NUMBER_EXCEED;
      }
    }
  }
  return QVS_OK;
}

void ScannerApiProcess::UnloadAdapterLibrary() {
  sensor::type0::ClearAdapterEntryPoints();
  adapter_library_.Close();
}

ProbeSources ScannerApiProcess::SwapProbeSources(ProbeSources sources) {
  std::swap(probe_sources_, sources);
  return sources;
}

platform::Clock& ScannerApiProcess::SwapClock(platform::Clock& clock) {
  platform::Clock& previous = *clock_;
  clock_ = &clock;
  return previous;
}

std::string ScannerApiProcess::SwapAdapterLibraryPath(std::string path) {
  std::swap(adapter_library_path_, path);
  return path;
}

CaptureThreadStarter ScannerApiProcess::SwapCaptureThreadStarter(CaptureThreadStarter starter) {
  return capture_thread_starter_.exchange(starter);
}

ModuleHooks ScannerApiProcess::SwapModuleHooks(ModuleHooks hooks) {
  std::swap(hooks_, hooks);
  return hooks;
}

}  // namespace scanner_api
