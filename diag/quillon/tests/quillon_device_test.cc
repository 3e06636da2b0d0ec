// The Quillon device base and the DkR400, DkR410 and DkR500 on the virtual
// camera module (diagnosis view) on a fake clock: the enumerator, the speed
// query, block access, the dispatcher's table and the trailer models' light
// command and constants.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "diag/common/testing/scripted_device.h"
#include "diag/quillon/quillon_enumerator.h"
#include "diag/quillon/tests/quillon_bench.h"
#include "platform/testing/fake_clock.h"

namespace diag::quillon {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::camera_module::DiagnosisOptions;
using sim::camera_module::ModuleType;

// Checks the Quillon device classes against simulated modules: which devices the enumerator makes,
// what the models send and answer, and which result code each command path returns. Modules get
// their device index from the order in which they are plugged in, so tests that plug several pass
// the matching index to the bench. Many checks compare two sides, the device's return value and
// the module's snapshot of what reached it. The descriptor built here belongs to a device with the
// same driver binding but a free choice of product id, which lets the enumerator meet products
// other than the camera modules.
platform::usb::DeviceDescriptor OtherCyUsbDevice(uint16_t product_id) {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = 0x1234;  // not compared
  d.product_id = product_id;
  d.serial = "X";
  d.endpoints = {{0x81, platform::usb::EndpointType::kBulk, 64},
                 {0x82, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kCyUsb;
  return d;
}

// The clock is declared before the bench because the bench's bus is built on it; destruction runs
// the other way round.
class QuillonDeviceTest : public ::testing::Test {
 protected:
  platform::FakeClock clock_;
  QuillonBench bench_{clock_};
};

TEST_F(QuillonDeviceTest, EnumerationKeepsPositionsAndSkipsOtherProducts) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType2));  // 0x400
  bench_.bus().Plug(std::make_shared<diag::testing::ScriptedDevice>(OtherCyUsbDevice(0x401)));
  bench_.bus().Plug(std::make_shared<diag::testing::ScriptedDevice>(OtherCyUsbDevice(0x409)));
  std::vector<QuillonClass> made;
  // Records each class the enumerator asks for, so the test sees that product 0x401 never reaches
  // the factory. The DkR550 is made as a bare base device, the others by the regular function.
  const QuillonFactory factory = [&](QuillonClass cls,
                                     std::shared_ptr<platform::usb::DeviceManager> manager)
      -> std::unique_ptr<ISDeviceQuillon> {
    made.push_back(cls);
    if (cls == QuillonClass::kDkR550) return std::make_unique<ISDeviceQuillon>(manager);
    return MakeQuillonDevice(cls, manager);
  };
  QuillonDeviceList list;
  EXPECT_EQ(EnumerateQuillonDevices(list, bench_.manager(), factory), 0);
  ASSERT_EQ(list.size(), 2u);
  auto* first = dynamic_cast<CDeviceDkR400*>(list[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DeviceIndex(), 0);
  EXPECT_EQ(made, (std::vector<QuillonClass>{QuillonClass::kDkR400, QuillonClass::kDkR550}));
  // The index is the position on the bus, not in the list: the skipped 0x401 holds position 1, so
  // the second list entry has index 2.
  EXPECT_EQ(static_cast<ISDeviceQuillon*>(list[1].get())->DeviceIndex(), 2);
  EXPECT_EQ(first->DeviceName(), "Quillon-DkR400");
  // The path is the device's in the class list.
  std::string uid;
  ASSERT_NE(first->Params().FindByName("DeviceUID"), nullptr);
  EXPECT_FALSE(first->Params().FindByName("DeviceUID")->text_value.empty());
}

TEST_F(QuillonDeviceTest, AnIndexWhoseIdsCannotBeReadIsSkipped) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  bench_.Plug(DiagnosisOptions(ModuleType::kType3));
  bench_.bus().InjectFault(bench_.ids()[0], [] {
    FaultRule r = FaultRule::OpenFailure();
    r.times = -1;
    return r;
  }());
  QuillonDeviceList list;
  EXPECT_EQ(EnumerateQuillonDevices(list, bench_.manager()), 0);
  // The unreadable module costs its own entry but not the enumeration, which still returns 0. The
  // remaining device keeps index 1.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(dynamic_cast<CDeviceDkR500*>(list[0].get()), nullptr);
  EXPECT_EQ(static_cast<ISDeviceQuillon*>(list[0].get())->DeviceIndex(), 1);
  QuillonDeviceList none;
  // With the fault cleared first, the empty list below comes from the empty bus and not from
  // failing opens.
  bench_.bus().ClearFaults();
  bench_.bus().Unplug(bench_.ids()[0]);
  bench_.bus().Unplug(bench_.ids()[1]);
  EXPECT_EQ(EnumerateQuillonDevices(none, bench_.manager()), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(QuillonDeviceTest, SpeedQueryDecidesTheLinkAndIsEchoed) {
  for (uint8_t answer : {0, 1, 2}) {
    auto options = DiagnosisOptions(ModuleType::kType2);
    options.link_speed = answer;
    auto module = bench_.Plug(options);
    // Modules of earlier rounds stay plugged, so the newest one is at the last index: 0, 1, then
    // 2.
    auto device = bench_.Make<CDeviceDkR400>(static_cast<int>(bench_.ids().size()) - 1);
    ASSERT_NE(device, nullptr);
    // Any answer but 0 counts as high speed, so 2 gives 1 here, while the echo below must carry
    // the unreduced 2.
    EXPECT_EQ(device->high_speed(), answer != 0 ? 1 : 0) << int(answer);
    EXPECT_EQ(module->Snapshot().speed_echo, std::optional<uint8_t>(answer));
  }
}

TEST_F(QuillonDeviceTest, BlockAccessReachesTheModuleMemories) {
  auto module = bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  auto device = bench_.Make<CDeviceDkR410>();
  ASSERT_NE(device, nullptr);
  const uint8_t data[] = {0x11, 0x22, 0x33};
  EXPECT_EQ(device->WriteRegisters(8, data, 3), 0);
  uint8_t back[10] = {};
  // Reading from address 5 puts address 5 + i into back[i]. The bytes written at 8 to 10 therefore
  // appear in back[3] to back[5].
  EXPECT_EQ(device->ReadRegisters(5, back, 10), 0);
  EXPECT_EQ(back[3], 0x11);
  EXPECT_EQ(back[5], 0x33);
  EXPECT_EQ(module->Snapshot().register_memory[10], 0x33);
  EXPECT_EQ(device->ReadRegisters(170, back, 5), -1);
  // The calibration memory: the module's EEPROM (calibrated: 17, 5 at 0).
  uint8_t eeprom[40] = {};
  EXPECT_EQ(device->ReadEeprom(0, eeprom, 40), 0);
  EXPECT_EQ(eeprom[0], 17);
  EXPECT_EQ(eeprom[1], 5);

  // The DkR400 maps no memory request: request 0 stalls, and the failure is
  // reported rather than the untouched buffer taken for data.
  auto type2 = bench_.Plug(DiagnosisOptions(ModuleType::kType2));
  // Index 1, because the type 4 module plugged first still holds index 0.
  auto dkr400 = bench_.Make<CDeviceDkR400>(1);
  ASSERT_NE(dkr400, nullptr);
  EXPECT_LT(dkr400->ReadEeprom(0, eeprom, 4), 0);
  EXPECT_LT(dkr400->ReadRegisters(0, back, 4), 0);
}

TEST_F(QuillonDeviceTest, ConstantsAndImageSize) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType2));
  auto device = bench_.Make<CDeviceDkR400>();
  ASSERT_NE(device, nullptr);
  // The model throws for a constant it cannot resolve, whereas the bare base device below returns
  // -1 for the same request.
  try {
    device->GetConstantInt(0);
    ADD_FAILURE() << "no exception";
  } catch (const CISException& e) {
    EXPECT_EQ(e.Code(), -800);
    EXPECT_STREQ(e.Text(), "GetConstantInt cannot resolve the request");
  }
  // This device is never opened: it shows the base class's own defaults beside the values the
  // DkR400 replaces.
  ISDeviceQuillon bare(bench_.manager());
  EXPECT_EQ(bare.GetConstantInt(0), -1);
  EXPECT_EQ(bare.DeviceName(), "Quillon Series");
  EXPECT_EQ(bare.FrameBufferLength(), 314944u);
  EXPECT_EQ(bare.ControlInTimeout(), 10000u);
  EXPECT_EQ(device->ControlInTimeout(), 500u);
  EXPECT_EQ(device->ControlOutTimeout(), 2000u);
  EXPECT_EQ(device->FrameBufferLength(), 307264u);
  int w = 0, h = 0;
  bare.GetImageSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // The second argument is the width: 100 comes back as w, not 7.
  bare.SetImageSize(7, 100);
  bare.GetImageSize(&w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(bare.ReadImage(&bare.WorkImage(), 1), -793);
  EXPECT_EQ(bare.Capture(nullptr, nullptr), -1);
  EXPECT_EQ(device->Capture(nullptr, nullptr), -1);
  EXPECT_EQ(bare.GetI2CAddress(), 0xAE);
}

// Type 3 has the opposite polarity: it gets 0 for on and 1 for off, the other two get 1 and 0.
TEST_F(QuillonDeviceTest, LightCommandPerModel) {
  struct Case {
    ModuleType type;
    std::vector<uint8_t> bytes;  // on, off, then "on" once more
  };
  const Case cases[] = {{ModuleType::kType2, {1, 0, 1}},
                        {ModuleType::kType4, {1, 0, 1}},
                        {ModuleType::kType3, {0, 1, 0}}};
  for (const Case& c : cases) {
    auto module = bench_.Plug(DiagnosisOptions(c.type));
    const int index = static_cast<int>(bench_.ids().size()) - 1;
    std::unique_ptr<ISDeviceQuillon> device;
    if (c.type == ModuleType::kType2) device = bench_.Make<CDeviceDkR400>(index, false);
    if (c.type == ModuleType::kType4) device = bench_.Make<CDeviceDkR410>(index, false);
    if (c.type == ModuleType::kType3) device = bench_.Make<CDeviceDkR500>(index, false);
    ASSERT_NE(device->Open(), nullptr);
    module->Update([] {});
    // Opening the device may already have sent light bytes, so the comparison starts behind them.
    // With 2 bytes before, the commands' bytes would be entries 2 to 4 of 5.
    const size_t before = module->Snapshot().light_bytes.size();  // data collection's
    EXPECT_EQ(device->SendCommand(kISDSetBacklight, CISParamT<bool>("on", true)), 0);
    EXPECT_EQ(device->SendCommand(kISDSetBacklight, CISParamT<bool>("on", false)), 0);
    CISParamGroup group;
    group.AddWithValue<bool>("on", true);
    EXPECT_EQ(device->Command(kISDSetBacklight, &group), 0);
    // Without the record nothing is sent, and the result is still 0.
    EXPECT_EQ(device->CommandNoParams(kISDSetBacklight), 0);
    const auto bytes = module->Snapshot().light_bytes;
    ASSERT_EQ(bytes.size(), before + 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(before), bytes.end()),
              c.bytes);
  }
}

// A bare device runs the dispatcher's own table; hooks can be made to fail.
class TableDevice : public ISDeviceQuillon {
 public:
  using ISDeviceQuillon::ISDeviceQuillon;
  // The workers are stopped here because after this destructor virtual calls no longer reach the
  // override, and throw_code is gone.
  ~TableDevice() override { StopWorkers(); }
  // A nonzero throw_code makes the hook throw before the base class sees the group; 0 leaves the
  // normal behaviour.
  int SetOverlayCallback(CISParamGroup* group) override {
    if (throw_code != 0) throw CISException(throw_code, "scripted");
    return ISDeviceQuillon::SetOverlayCallback(group);
  }
  int throw_code = 0;
};

// The steps share one device and build on each other, for example on the name set by set_variable
// and on the function keys handed out, so their order matters.
TEST_F(QuillonDeviceTest, DispatcherTable) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  TableDevice device(bench_.manager());
  device.SetDeviceIndex(0);
  ASSERT_EQ(device.Open(), &device);

  EXPECT_EQ(device.CommandNoParams(kISDReadIic), -798);
  EXPECT_EQ(device.LastResult(), -798);
  // Codes without a handler, among them gaps between handled ones, get the same -798 as the read
  // command above.
  for (int code : {0, 3, 101, 106, 108, 202, 204, 206, 208, 299, 600}) {
    EXPECT_EQ(device.CommandNoParams(static_cast<kISDCommand>(code)), -798) << code;
  }

  CISParamGroup none;
  EXPECT_EQ(device.Command(kISDGetSingleImage, &none), -799) << "no container";
  CISImage image;
  CISParamGroup with_container;
  with_container.AddWithValue<void*>("container", &image);
  EXPECT_EQ(device.Command(kISDGetSingleImage, &with_container), -786) << "no new frame";
  // A missing group is not the same as an empty one: null gives 0 here, while the empty group
  // above gave -799.
  EXPECT_EQ(device.ExecuteCommand(kISDGetSingleImage, nullptr), 0);

  // set_variable stops at the first record that is set.
  CISParamGroup vars;
  // The unknown name is passed over, DeviceName is set and ends the search, so InterfaceVersion
  // keeps its old value although its record is valid.
  vars.AddWithValue<int>("NoSuchVariable", 3);
  vars.AddWithValue<std::string>("DeviceName", "renamed");
  vars.AddWithValue<std::string>("InterfaceVersion", "V9");
  EXPECT_EQ(device.Command(kISDSetVariable, &vars), 0);
  EXPECT_EQ(device.Params().FindByName("DeviceName")->text_value, "renamed");
  EXPECT_EQ(device.Params().FindByName("InterfaceVersion")->text_value, "V0.0.1.C");
  CISParamGroup unknown;
  unknown.AddWithValue<int>("NoSuchVariable", 3);
  // -796 needs a record that matches nothing; an empty group and a null group both return 0.
  EXPECT_EQ(device.Command(kISDSetVariable, &unknown), -796);
  EXPECT_EQ(device.Command(kISDSetVariable, &none), 0);
  EXPECT_EQ(device.ExecuteCommand(kISDSetVariable, nullptr), 0);

  // get_string through the generic value commands.
  std::string name;
  CISParamGroup query;
  // The record carries the address of the caller's string, and the device writes its answer there.
  // It must outlive the command.
  query.AddWithValue<void*>("DeviceName", &name);
  EXPECT_EQ(device.Command(kISDGetString, &query), 0);
  EXPECT_EQ(name, "renamed");

  // 304 with the capture flag at 0 starts nothing.
  EXPECT_EQ(device.CommandNoParams(kISDUnnamed304), 0);
  EXPECT_FALSE(device.Processor().Running());
  EXPECT_EQ(device.CommandNoParams(kISDUnnamed305), 0);
  // No processor thread is running to answer the request, so the flag stays at the stop request
  // instead of moving on to finished.
  EXPECT_EQ(device.ProcessorFlag().Get(), kISThreadStopRequest);

  // 700: without group, without "new_fn", with a foreign pointer.
  EXPECT_EQ(device.ExecuteCommand(kISDInsertFunction, nullptr), -800);
  EXPECT_EQ(device.Command(kISDInsertFunction, &none), -800);
  // Real, aligned and zeroed memory that holds no CISFunction. The refusal must leave the chain
  // empty.
  alignas(std::max_align_t) std::array<unsigned char, 4096> foreign{};
  CISParamGroup insert;
  insert.AddWithValue<void*>("new_fn", foreign.data());
  EXPECT_EQ(device.Command(kISDInsertFunction, &insert), -800);
  EXPECT_TRUE(device.Processor().Order().empty());
  // A real function: the processor takes it over, under the next free key.
  CISParamGroup real;
  // release() gives up the test's ownership, so nothing here may delete the function after the
  // command has succeeded.
  real.AddWithValue<void*>("new_fn", std::make_unique<CISFunction>("Probe", 0x10).release());
  real.AddWithValue<int>("at", 0);
  EXPECT_EQ(device.Command(kISDInsertFunction, &real), 0);
  // The order lists keys, not positions: the function went in at 0 and has key 1. The refused
  // pointer used up no key.
  EXPECT_EQ(device.Processor().Order(), (std::vector<uint32_t>{1}));

  // set_callback: no group 0, no record -799, a record 0.
  EXPECT_EQ(device.ExecuteCommand(kISDSetCallback, nullptr), 0);
  EXPECT_EQ(device.Command(kISDSetCallback, &none), -799);
  CISParamGroup callback;
  int overlay = 0;
  callback.AddWithValue<void*>("overlayCallback", &overlay);
  EXPECT_EQ(device.Command(kISDSetCallback, &callback), 0);

  // A parameter failure (-797) is returned; any other exception passes on.
  // Either way the device lock is free again afterwards.
  device.throw_code = -797;
  EXPECT_EQ(device.Command(kISDSetCallback, &callback), -797);
  EXPECT_EQ(device.LastResult(), -797);
  device.throw_code = -5;
  EXPECT_THROW(device.Command(kISDSetCallback, &callback), CISException);
  device.throw_code = 0;
  EXPECT_EQ(device.CommandNoParams(kISDStopCapture), 0);
  // No capture worker was started, so nothing moves the flag on from the stop request.
  EXPECT_EQ(device.CaptureFlag().Get(), kISThreadStopRequest);
}

TEST_F(QuillonDeviceTest, PostedCommandsLeaveTheirResultBehind) {
  bench_.Plug(DiagnosisOptions(ModuleType::kType4));
  auto device = bench_.Make<CDeviceDkR410>();
  ASSERT_NE(device, nullptr);
  CISParamGroup posted;
  posted.AddWithValue<bool>("post", true);
  EXPECT_EQ(device->Command(kISDReadIic, &posted), 0) << "returns at once";
  // Needed before reading the last result, which the posted command stores when it runs; it also
  // keeps the group alive until then.
  device->WaitForPostedCommands();
  EXPECT_EQ(device->LastResult(), -798);
  CISParamGroup not_posted;
  // A "post" record that is false runs the command in the caller, which gets the -798 directly
  // instead of the 0 for a posted one.
  not_posted.AddWithValue<bool>("post", false);
  EXPECT_EQ(device->Command(kISDReadIic, &not_posted), -798);
}

}  // namespace
}  // namespace diag::quillon
