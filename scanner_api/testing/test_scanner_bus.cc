/*
 * Presents a list of scripted scanners as the probe sources from which the scanner API counts and
 * creates sensors, and installs such sources for a scope. Plug appends to a shared list that the
 * factory rows and count functions also hold, so they see scanners plugged after Sources was
 * called. The list has no lock, which is why plugging must be over before the API's threads use
 * it. ScopedProbeSources swaps sources and clock in and later puts the earlier ones back.
 */
#include "scanner_api/testing/test_scanner_bus.h"

#include <utility>

#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "sensor/registry/built_in_models.h"

namespace scanner_api::testing {
namespace {

using sensor::registry::BuiltInModels;
using sensor::registry::ModelDescriptor;
using sensor::registry::ProbeMethod;

// How the system would count a plugged scanner of `kind`.
ProbeMethod ProbeOf(int kind) {
  // A kind the registry lacks is taken as an adapter library scanner, so neither the USB nor the
  // HID count includes it.
  const ModelDescriptor* model = BuiltInModels().FindByKind(kind);
  return model != nullptr ? model->probe : ProbeMethod::kAdapterLibrary;
}

}  // namespace

std::shared_ptr<TestSensorScript> TestScannerBus::Plug(int kind, std::string serial) {
  auto script = std::make_shared<TestSensorScript>(kind, std::move(serial));
  plugged_->push_back(script);
  return script;
}

std::shared_ptr<TestSensorScript> TestScannerBus::Find(
    const std::vector<std::shared_ptr<TestSensorScript>>& plugged, int kind, int index) {
  // Counts matches of this kind only: with kinds 3, 5, 3 plugged, kind 3 and index 1 give the
  // third entry. An index past the last match gives null, and the row then creates no sensor.
  int seen = 0;
  for (const auto& script : plugged) {
    if (script->kind() != kind) continue;
    if (seen++ == index) return script;
  }
  return nullptr;
}

SensorFactoryRow TestScannerBus::RowFor(int kind) const {
  SensorFactoryRow row;
  row.kind = kind;
  // The row keeps the plugged list and clock, not the bus, so sources stay
  // usable whatever the bus's lifetime.
  auto plugged = plugged_;
  // Held by address, so the clock must outlive the rows made from it.
  platform::Clock* clock = &clock_;
  row.create = [plugged, clock, kind](
                   int index, HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
    std::shared_ptr<TestSensorScript> script = Find(*plugged, kind, index);
    if (!script) return nullptr;
    return std::make_unique<TestSensor>(std::move(script), *clock);
  };
  return row;
}

ProbeSources TestScannerBus::Sources() const {
  ProbeSources sources;
  for (const int kind : BuiltInModels().ProbeOrder()) sources.factory.push_back(RowFor(kind));
  auto plugged = plugged_;
  sources.counts.scanner_usb = [plugged] {
    int usb = 0;
    for (const auto& script : *plugged) {
      usb += ProbeOf(script->kind()) == ProbeMethod::kUsbInterfaces ? 1 : 0;
    }
    return usb;
  };
  sources.counts.hid = [plugged](int vendor_id, int product_id) {
    // A HID scanner is counted under its model's first id only.
    const ModelDescriptor* model = BuiltInModels().FindByUsbId(static_cast<uint16_t>(vendor_id),
                                                               static_cast<uint16_t>(product_id));
    if (model == nullptr || model->probe != ProbeMethod::kHidProducts ||
        model->usb_ids.front().product_id != product_id) {
      return 0;
    }
    int hid = 0;
    for (const auto& script : *plugged) hid += script->kind() == model->kind ? 1 : 0;
    return hid;
  };
  return sources;
}

ScopedProbeSources::ScopedProbeSources(ProbeSources sources)
    : ScopedProbeSources(std::move(sources), ScannerApiProcess::Instance().clock()) {}

ScopedProbeSources::ScopedProbeSources(ProbeSources sources, platform::Clock& clock)
    : previous_(ScannerApiProcess::Instance().SwapProbeSources(std::move(sources))),
      previous_clock_(&ScannerApiProcess::Instance().SwapClock(clock)) {}

ScopedProbeSources::~ScopedProbeSources() {
  // Uninitialise first, while the test's sources and clock are still installed; only then do the
  // earlier ones return.
  if (ScannerApiProcess::Instance().initialised()) (void)QVS_Uninit();
  ScannerApiProcess::Instance().SwapProbeSources(std::move(previous_));
  ScannerApiProcess::Instance().SwapClock(*previous_clock_);
}

}  // namespace scanner_api::testing
