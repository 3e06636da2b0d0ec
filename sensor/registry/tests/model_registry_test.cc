// The model registry: every built-in model is registered once under its own
// kind, type code, name and USB ids, and each descriptor carries exactly the
// values the scanner API's separate tables gave its model before they were
// read from the registry.
#include "sensor/registry/model_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/usb/kit_usb_ids.h"
#include "sensor/registry/built_in_models.h"
#include "sensor/sensor_geometry.h"

namespace sensor::registry {
namespace {

namespace usb = platform::usb;

// What the former tables said of each model: the public type code
// (QVS_GetScannerType's switch), the USB ids (the kit's id table), the
// capability branches of capture and parameters, the record's ID length,
// the probe order, the hot-plug settle delay and the simulator name.
struct FormerRow {
  int kind;
  int type_code;
  std::vector<uint16_t> product_ids;
  usb::DriverBinding binding;
  bool streaming;
  bool device_auto_capture;
  bool auto_capture_polling;
  BrightnessControl brightness;
  bool exposure;
  bool fake_finger_level;
  bool finger_on_check;
  bool failed_capture_means_finger_on;
  bool stop_stream_when_idle;
  int id_length;
  ProbeMethod probe;
  uint32_t settle_delay_ms;
  const char* simulator;
};

using B = BrightnessControl;
using P = ProbeMethod;
using D = usb::DriverBinding;

const std::vector<FormerRow>& FormerRows() {
  // One model per line, columns as in FormerRow.
  // clang-format off
  static const std::vector<FormerRow> rows = {
      // kind code  ids               binding     strm   auto   poll   brightness    expo   fake
      //   fon    fcfo   stop   id  probe               settle sim
      {0,  1001, {},               D::kNone,   false, false, false, B::kAlways,    false, false,
           false, false, false, 16, P::kAdapterLibrary, 0,   ""},
      {1,  1002, {0x0101},         D::kEzUsb,  false, false, false, B::kAlways,    false, false,
           false, false, false, 32, P::kIndexRange,     0,   "type1"},
      {2,  1003, {0x0400},         D::kCyUsb,  true,  false, false, B::kAlways,    false, false,
           false, false, false, 32, P::kUsbInterfaces,  0,   "type2"},
      {3,  1004, {0x0402},         D::kWinUsb, true,  false, false, B::kWhileIdle, false, false,
           false, true,  false, 32, P::kUsbInterfaces,  700, "type3"},
      {4,  1006, {0x0406},         D::kWinUsb, true,  false, false, B::kNone,      false, false,
           false, false, false, 32, P::kUsbInterfaces,  500, "type4"},
      {5,  1005, {0x0407, 0x0412}, D::kWinUsb, true,  true,  true,  B::kNone,      false, true,
           false, false, false, 32, P::kUsbInterfaces,  500, "type5"},
      {6,  1007, {0x0409},         D::kWinUsb, true,  false, true,  B::kNone,      true,  true,
           false, false, false, 32, P::kUsbInterfaces,  500, "type6"},
      {7,  1008, {0x0408},         D::kWinUsb, true,  true,  true,  B::kNone,      false, true,
           true,  false, false, 32, P::kUsbInterfaces,  500, "type7"},
      {32, 1010, {0x0420, 0x0421}, D::kHid,    true,  true,  true,  B::kNone,      false, true,
           false, false, true,  32, P::kHidProducts,    500, "type32"},
  };
  // clang-format on
  return rows;
}

ModelRegistry BuiltIn() {
  ModelRegistry registry;
  EXPECT_EQ(RegisterBuiltInModels(registry), 9);
  return registry;
}

TEST(BuiltInModelsTest, EveryModelIsRegisteredOnceUnderItsOwnIdentity) {
  ModelRegistry registry = BuiltIn();
  std::set<int> kinds;
  std::set<int> codes;
  std::set<std::string> names;
  std::set<std::pair<uint16_t, uint16_t>> ids;
  for (const ModelDescriptor& d : registry.Entries()) {
    EXPECT_TRUE(kinds.insert(d.kind).second) << d.name;
    EXPECT_TRUE(codes.insert(d.type_code).second) << d.name;
    EXPECT_TRUE(names.insert(std::string(d.name)).second) << d.name;
    for (const ModelUsbId& id : d.usb_ids) {
      EXPECT_TRUE(ids.insert({id.vendor_id, id.product_id}).second) << d.name;
    }
    EXPECT_TRUE(d.factory) << d.name;
  }
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 32}));
  // Registering the list again adds nothing: every model is taken.
  EXPECT_EQ(RegisterBuiltInModels(registry), 0);
  EXPECT_EQ(registry.Entries().size(), 9u);
  // The process-wide list holds the same models.
  EXPECT_EQ(BuiltInModels().Entries().size(), 9u);
}

TEST(BuiltInModelsTest, DescriptorsCarryWhatTheFormerTablesGave) {
  const ModelRegistry registry = BuiltIn();
  for (const FormerRow& row : FormerRows()) {
    SCOPED_TRACE("kind " + std::to_string(row.kind));
    const ModelDescriptor* d = registry.FindByKind(row.kind);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type_code, row.type_code);
    EXPECT_EQ(registry.FindByTypeCode(row.type_code), d);
    EXPECT_EQ(registry.FindByName(d->name), d);
    ASSERT_EQ(d->usb_ids.size(), row.product_ids.size());
    for (size_t i = 0; i < row.product_ids.size(); ++i) {
      EXPECT_EQ(d->usb_ids[i].vendor_id, usb::kKitVendorId);
      EXPECT_EQ(d->usb_ids[i].product_id, row.product_ids[i]);
      EXPECT_EQ(d->usb_ids[i].binding, row.binding);
      EXPECT_EQ(registry.FindByUsbId(usb::kKitVendorId, row.product_ids[i]), d);
    }
    const ModelCapabilities& c = d->capabilities;
    EXPECT_EQ(c.streaming, row.streaming);
    EXPECT_EQ(c.device_auto_capture, row.device_auto_capture);
    EXPECT_EQ(c.auto_capture_polling, row.auto_capture_polling);
    EXPECT_EQ(c.brightness, row.brightness);
    EXPECT_EQ(c.exposure, row.exposure);
    EXPECT_EQ(c.fake_finger_level, row.fake_finger_level);
    EXPECT_EQ(c.finger_on_check, row.finger_on_check);
    EXPECT_EQ(c.failed_capture_means_finger_on, row.failed_capture_means_finger_on);
    EXPECT_EQ(c.stop_stream_when_idle, row.stop_stream_when_idle);
    EXPECT_EQ(d->extraction_preset, row.kind) << "the presets are keyed by the former kind";
    EXPECT_EQ(d->id_length, row.id_length);
    EXPECT_EQ(d->probe, row.probe);
    EXPECT_EQ(d->settle_delay_ms, row.settle_delay_ms);
    EXPECT_EQ(d->simulator, row.simulator);
    // The geometry is the sensor table's row: the base class reads the same.
    const SensorGeometry g = GeometryOf(row.kind);
    EXPECT_EQ(d->geometry.image_width, g.image_width);
    EXPECT_EQ(d->geometry.image_height, g.image_height);
    EXPECT_EQ(d->geometry.raw_width, g.raw_width);
    EXPECT_EQ(d->geometry.raw_height, g.raw_height);
  }
  // The scanners took their table positions in this order of kinds.
  EXPECT_EQ(registry.ProbeOrder(), (std::vector<int>{5, 6, 3, 4, 2, 7, 32, 1}));
}

TEST(BuiltInModelsTest, UsbIdsAgreeWithTheKitIdTable) {
  // The kit's id table binds the hardware; the registry must name the same
  // model and driver for every row of it, and no id it lacks.
  const ModelRegistry registry = BuiltIn();
  size_t registered_ids = 0;
  for (const ModelDescriptor& d : registry.Entries()) registered_ids += d.usb_ids.size();
  EXPECT_EQ(registered_ids, std::size(usb::kKitUsbDevices));
  for (const usb::KitUsbDevice& row : usb::kKitUsbDevices) {
    const ModelDescriptor* d = registry.FindByUsbId(row.vendor_id, row.product_id);
    ASSERT_NE(d, nullptr) << std::hex << row.product_id;
    EXPECT_EQ(d->kind, row.kind) << std::hex << row.product_id;
    for (const ModelUsbId& id : d->usb_ids) {
      if (id.product_id == row.product_id) {
        EXPECT_EQ(id.binding, row.binding);
      }
    }
  }
  EXPECT_EQ(registry.FindByUsbId(usb::kKitVendorId, 0x0FFF), nullptr);
  EXPECT_EQ(registry.FindByUsbId(0x1234, usb::kKitProductType5), nullptr);
}

ModelDescriptor SampleModel() {
  ModelDescriptor d;
  d.kind = 40;
  d.type_code = 2040;
  d.name = "sample";
  d.usb_ids = {{0x1111, 0x2222, usb::DriverBinding::kWinUsb}};
  d.factory = [](const ModelOpenOptions&) { return std::unique_ptr<CFingerprintSensor>(); };
  return d;
}

TEST(ModelRegistryTest, RefusesAModelThatWouldBeAmbiguous) {
  struct Case {
    const char* reason;
    void (*change)(ModelDescriptor&);
  };
  const Case cases[] = {
      {"the kind is taken",
       [](ModelDescriptor& d) {
         d.name = "other";
         d.type_code = 1;
         d.usb_ids.clear();
       }},
      {"the name is taken",
       [](ModelDescriptor& d) {
         d.kind = 41;
         d.type_code = 1;
         d.usb_ids.clear();
       }},
      {"the type code is taken",
       [](ModelDescriptor& d) {
         d.kind = 41;
         d.name = "other";
         d.usb_ids.clear();
       }},
      {"a USB id is taken",
       [](ModelDescriptor& d) {
         d.kind = 41;
         d.name = "other";
         d.type_code = 1;
       }},
      {"no name",
       [](ModelDescriptor& d) {
         d.kind = 41;
         d.name = "";
         d.type_code = 1;
         d.usb_ids.clear();
       }},
      {"no factory",
       [](ModelDescriptor& d) {
         d.kind = 41;
         d.name = "other";
         d.type_code = 1;
         d.usb_ids.clear();
         d.factory = nullptr;
       }},
  };
  for (const Case& c : cases) {
    ModelRegistry registry;
    ASSERT_TRUE(registry.Add(SampleModel()));
    ModelDescriptor second = SampleModel();
    c.change(second);
    EXPECT_FALSE(registry.Add(second)) << c.reason;
    EXPECT_EQ(registry.Entries().size(), 1u) << c.reason;
  }
  // The same changes that leave nothing shared are accepted.
  ModelRegistry registry;
  ASSERT_TRUE(registry.Add(SampleModel()));
  ModelDescriptor distinct = SampleModel();
  distinct.kind = 41;
  distinct.name = "other";
  distinct.type_code = 2041;
  distinct.usb_ids = {{0x1111, 0x2223, usb::DriverBinding::kWinUsb}};
  EXPECT_TRUE(registry.Add(distinct));
  EXPECT_EQ(registry.FindByUsbId(0x1111, 0x2223)->kind, 41);
}

TEST(ModelRegistryTest, ProbeOrderFollowsTheRanksAndLeavesTheAdapterLast) {
  ModelRegistry registry;
  ModelDescriptor adapter = SampleModel();
  adapter.probe = ProbeMethod::kAdapterLibrary;
  adapter.usb_ids.clear();
  ModelDescriptor late = SampleModel();
  late.kind = 41, late.name = "late", late.type_code = 2041, late.usb_ids.clear();
  late.probe_rank = 9;
  ModelDescriptor early = SampleModel();
  early.kind = 42, early.name = "early", early.type_code = 2042, early.usb_ids.clear();
  early.probe_rank = 1;
  ASSERT_TRUE(registry.Add(adapter));
  ASSERT_TRUE(registry.Add(late));
  ASSERT_TRUE(registry.Add(early));
  EXPECT_EQ(registry.ProbeOrder(), (std::vector<int>{42, 41}));
}

}  // namespace
}  // namespace sensor::registry
