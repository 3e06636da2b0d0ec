/*
 * Plays a scanner by calling the virtual adapter library's control functions, looked up by name at
 * each use. The constructor loads the library, resolves the entry points and resets the library;
 * Open then builds a model on those entry points. The finger state and print are remembered here,
 * so they can be sent again after a replug. If the library did not load, calls that would reach it
 * return early.
 */
#include "scanner_api/conformance/adapter_model_rig.h"

#include "sensor/type0/adapter_entry_points.h"
#include "sim/frame_pair/generated_print.h"

namespace scanner_api::conformance {
namespace {

// The library's device count after a reset.
constexpr int kPresentDevices = 2;

}  // namespace

AdapterModelRig::AdapterModelRig(const ModelProfile& profile, const std::string& library_path)
    : profile_(profile), path_(library_path) {
  loaded_ = library_.Open(library_path);
  if (!loaded_) return;
  entry_.open = Function<sensor::type0::DfpOpenFn>(sensor::type0::kDfpOpenName);
  entry_.close = Function<sensor::type0::DfpCloseFn>(sensor::type0::kDfpCloseName);
  entry_.get_user_data =
      Function<sensor::type0::DfpGetUserDataFn>(sensor::type0::kDfpGetUserDataName);
  entry_.get_serial = Function<sensor::type0::DfpGetSerialFn>(sensor::type0::kDfpGetSerialName);
  entry_.capture_image =
      Function<sensor::type0::DfpCaptureImageFn>(sensor::type0::kDfpCaptureImageName);
  Function<SimAdapterResetFn>(kSimAdapterResetName)();
  sensor::type0::InstallAdapterEntryPoints(entry_);
  if (auto print =
          sim::frame_pair::GeneratedPrint(profile_.print_width, profile_.print_height, kRigSeed)) {
    // Only stored here: the library gets the image once PlaceFinger(true) runs.
    print_ = print->image.cells();
  }
}

AdapterModelRig::~AdapterModelRig() {
  // The model goes first, while the entry points it captures through are still installed.
  Close();
  if (loaded_) sensor::type0::ClearAdapterEntryPoints();
}

bool AdapterModelRig::Open() {
  Close();
  if (!loaded_) return false;
  // The scanner API clears the entry points when it unloads its own load of
  // the library: the model always finds them again.
  sensor::type0::InstallAdapterEntryPoints(entry_);
  if (profile_.model == nullptr || !profile_.model->factory) return false;
  auto model = Create(*profile_.model, {.index = 0, .window = nullptr, .manager = nullptr});
  // A model that does not open is dropped here and never reaches Keep.
  if (!model || !model->DeviceOpened()) return false;
  Keep(std::move(model));
  return true;
}

void AdapterModelRig::ShowPrint(const sim::fingerprint::Impression& print) {
  print_ = print.image.cells();
  PlaceFinger(true);
}

void AdapterModelRig::PlaceFinger(bool on) {
  finger_on_ = on;
  if (!loaded_) return;
  // A null image lifts the finger; print_ stays, so a later PlaceFinger(true) shows the same
  // print.
  Function<SimAdapterSetImageFn>(kSimAdapterSetImageName)(0, on ? print_.data() : nullptr, 0);
}

bool AdapterModelRig::InjectImageFault(platform::usb::FaultKind /*fault*/, int /*skip*/,
                                       int times) {
  // Only a lasting failure can be played: the library has no single one.
  if (!loaded_ || times >= 0) return false;
  // Reached only with a negative times, such as -1; fault and skip are ignored, so a lasting stall
  // and a lasting timeout play out alike until ClearFaults.
  Function<SimAdapterFailCapturesFromFn>(kSimAdapterFailCapturesFromName)(0, 0);
  return true;
}

void AdapterModelRig::ClearFaults() {
  if (!loaded_) return;
  Function<SimAdapterFailCapturesFromFn>(kSimAdapterFailCapturesFromName)(0, -1);
}

bool AdapterModelRig::FreezeSensor(bool frozen) {
  if (!loaded_) return false;
  Function<SimAdapterFreezeSensorFn>(kSimAdapterFreezeSensorName)(0, frozen ? 1 : 0);
  return true;
}

bool AdapterModelRig::Unplug() {
  if (!loaded_) return false;
  Function<SimAdapterSetDeviceCountFn>(kSimAdapterSetDeviceCountName)(0);
  return true;
}

void AdapterModelRig::Replug() {
  if (!loaded_) return;
  Function<SimAdapterSetDeviceCountFn>(kSimAdapterSetDeviceCountName)(kPresentDevices);
  // Sends the latest finger state again, including a change made while the scanner was out.
  PlaceFinger(finger_on_);
}

uint64_t AdapterModelRig::DeviceRequests() const {
  if (!loaded_) return 0;
  return static_cast<uint64_t>(Function<SimAdapterCapturesFn>(kSimAdapterCapturesName)());
}

}  // namespace scanner_api::conformance
