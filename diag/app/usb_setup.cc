#include "diag/app/usb_setup.h"

#include <algorithm>
#include <memory>

#include "diag/tarnholt/tarnholt_enumerator.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/libusb_host.h"
#include "platform/usb/process_usb_host.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/camera_module_geometry.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/tarnholt/tarnholt_device.h"
#include "sim/tarnholt/tarnholt_personality.h"
#include "sim/type5/type5_device.h"
#include "sim/type6/type6_device.h"
#include "sim/type7/type7_device.h"

namespace diag::app {
namespace {

// The product ids of the Quillon family's models (DkR400, DkR500, DkR410,
// DkR600, DkR700, DkR550), which the family finds among the CyUSB class.
constexpr uint16_t kQuillonProductIds[] = {0x400, 0x402, 0x406, 0x407, 0x408, 0x409};

// The Quillon models as the diagnosis program meets them: the camera
// modules' diagnosis view on the CyUSB class (the kit's types 2, 4 and 3
// play the DkR400, DkR410 and DkR500).
struct QuillonScanner {
  const char* name;
  sim::camera_module::ModuleType type;
  const char* description;
};
constexpr QuillonScanner kQuillonScanners[] = {
    {"dkr400", sim::camera_module::ModuleType::kType2, "Quillon DkR400 (camera module, type 2)"},
    {"dkr410", sim::camera_module::ModuleType::kType4, "Quillon DkR410 (camera module, type 4)"},
    {"dkr500", sim::camera_module::ModuleType::kType3, "Quillon DkR500 (camera module, type 3)"},
};

sim::registry::SimulatorFactory QuillonFactory(sim::camera_module::ModuleType type) {
  return [type](const sim::registry::SimulatorOptions& o)
             -> std::shared_ptr<platform::usb::VirtualDevice> {
    const bool type3 = type == sim::camera_module::ModuleType::kType3;
    auto print =
        sim::frame_pair::GeneratedPrint(type3 ? 260 : sim::camera_module::kOutputWidth,
                                        type3 ? 340 : sim::camera_module::kOutputHeight, o.seed);
    if (!print) return nullptr;
    sim::camera_module::CameraModuleOptions options = sim::camera_module::DiagnosisOptions(type);
    options.seed = o.seed;
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(std::move(*print));
    return std::make_shared<sim::camera_module::CameraModuleDevice>(std::move(prints),
                                                                    std::move(options));
  };
}

platform::Clock& ClockOf(const sim::registry::SimulatorOptions& o) {
  return o.clock ? *o.clock : platform::SystemClock();
}

// The frame-pair models (the kit's types 5, 7 and 6 play the DkR600, DkR700
// and DkR550) in their diagnosis view: CyUSB binding, speed query and echo,
// calibration memory as the diagnosis program reads it.
std::shared_ptr<platform::usb::VirtualDevice> MakeDkR600(const sim::registry::SimulatorOptions& o) {
  auto print =
      sim::frame_pair::GeneratedPrint(sim::type5::kOutputWidth, sim::type5::kOutputHeight, o.seed);
  if (!print) return nullptr;
  sim::type5::Type5Options options;
  options.config = sim::frame_pair::ForDiagnosis(sim::type5::Type5Config());
  options.config.seed = o.seed;
  return std::make_shared<sim::type5::Type5Device>(std::move(*print), std::move(options),
                                                   ClockOf(o));
}

std::shared_ptr<platform::usb::VirtualDevice> MakeDkR700(const sim::registry::SimulatorOptions& o) {
  auto print =
      sim::frame_pair::GeneratedPrint(sim::type7::kViewWidth, sim::type7::kViewHeight, o.seed);
  if (!print) return nullptr;
  auto config = sim::frame_pair::ForDiagnosis(sim::type7::Type7Config());
  config.seed = o.seed;
  return std::make_shared<sim::type7::Type7Device>(std::move(*print), std::move(config),
                                                   ClockOf(o));
}

std::shared_ptr<platform::usb::VirtualDevice> MakeDkR550(const sim::registry::SimulatorOptions& o) {
  auto print =
      sim::frame_pair::GeneratedPrint(sim::type6::kOutputWidth, sim::type6::kOutputHeight, o.seed);
  if (!print) return nullptr;
  sim::type6::Type6Options options = sim::type6::Type6DiagnosisOptions();
  options.config.seed = o.seed;
  return std::make_shared<sim::type6::Type6Device>(std::move(*print), std::move(options),
                                                   ClockOf(o));
}

// The kit's virtual scanners and the diagnosis views of the Quillon models.
void FillRegistry(sim::registry::SimulatorRegistry& registry) {
  for (const QuillonScanner& scanner : kQuillonScanners)
    registry.Add({scanner.name, 0, 0, scanner.description, QuillonFactory(scanner.type)});
  registry.Add({"dkr550", 0, 0, "Quillon DkR550 (frame pairs, type 6)", MakeDkR550});
  registry.Add({"dkr600", 0, 0, "Quillon DkR600 (frame pairs, type 5)", MakeDkR600});
  registry.Add({"dkr700", 0, 0, "Quillon DkR700 (frame pairs, type 7)", MakeDkR700});
  sim::registry::RegisterBuiltInSimulators(registry);
}

// Diagnosis files are named by device name and serial number, and the
// paired models (10 and 10F, D and DF, G10 and G10F) report one name: every
// virtual scanner of a run gets its own serial, counted from this one.
constexpr uint32_t kFirstVirtualSerial = 1001;

// A new virtual scanner of the entry `name`. The Tarnholt models keep their
// serial number in the settings page, which the registry's factory fills
// with one default for all: they are made here with the serial given.
std::shared_ptr<platform::usb::VirtualDevice> MakeScanner(
    const sim::registry::SimulatorRegistry& registry, const std::string& name,
    const sim::registry::SimulatorOptions& options, uint32_t serial) {
  const sim::registry::SimulatorEntry* entry = registry.Find(name);
  if (entry != nullptr && entry->product_id != 0 &&
      sim::tarnholt::PersonalityFor(entry->product_id).has_value()) {
    return std::make_shared<sim::tarnholt::TarnholtDevice>(
        sim::tarnholt::PersonalityOptions(entry->product_id, {}, serial));
  }
  return registry.Create(name, options);
}

}  // namespace

platform::usb::BindingTable VestrelBindingTable() {
  std::vector<platform::usb::BindingRule> rules;
  for (uint16_t product : kQuillonProductIds)
    rules.push_back({platform::usb::kKitVendorId, product, platform::usb::DriverBinding::kCyUsb});
  // Product rules win over vendor-wide ones; the first rule for an id is the
  // one a lookup meets, so the Quillon rules go first.
  for (const platform::usb::BindingRule& rule : platform::usb::KitBindingTable().rules()) {
    const bool quillon = rule.vendor_id == platform::usb::kKitVendorId && rule.product_id &&
                         std::find(std::begin(kQuillonProductIds), std::end(kQuillonProductIds),
                                   *rule.product_id) != std::end(kQuillonProductIds);
    if (!quillon) rules.push_back(rule);
  }
  // The Tarnholt family reads the generic driver's scanner interfaces only,
  // and its installation binds every product of the vendor there: the
  // family tells its models apart by product id itself.
  rules.push_back(
      {tarnholt::kTarnholtVendorId, std::nullopt, platform::usb::DriverBinding::kWinUsb});
  return platform::usb::BindingTable(std::move(rules));
}

void UseRealScanners() {
  platform::usb::SetProcessUsbHost(
      std::make_shared<platform::usb::LibusbHost>(VestrelBindingTable()));
}

std::string PlugSimulatedScanners(platform::usb::SimulatedBus& bus,
                                  const std::vector<std::string>& names) {
  sim::registry::SimulatorRegistry registry;
  FillRegistry(registry);
  for (const std::string& name : names) {
    if (registry.Find(name) == nullptr) {
      std::string known;
      for (const sim::registry::SimulatorEntry& entry : registry.Entries())
        known += (known.empty() ? "" : ", ") + entry.name;
      return "unknown virtual scanner \"" + name + "\" (known: " + known + ")";
    }
  }
  uint64_t seed = 1;
  uint32_t serial = kFirstVirtualSerial;
  for (const std::string& name : names) {
    sim::registry::SimulatorOptions options;
    options.seed = seed++;
    options.serial = std::to_string(serial);
    auto device = MakeScanner(registry, name, options, serial++);
    if (device == nullptr) return "virtual scanner \"" + name + "\" cannot be made";
    bus.Plug(std::move(device));
  }
  return {};
}

std::string UseSimulatedScanners(const std::vector<std::string>& names) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>();
  platform::usb::SetProcessUsbHost(bus);
  return PlugSimulatedScanners(*bus, names);
}

}  // namespace diag::app
