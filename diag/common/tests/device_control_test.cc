// The device interface layers: base answers, identity texts, the frame
// buffer, the command table, the owner word and the generic value commands.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "diag/common/is_command.h"
#include "diag/common/is_device_control.h"
#include "diag/common/is_exception.h"

namespace diag {
namespace {

// A device whose Command records what it was given and whose owner word
// follows the transports' rules.
class RecordingDevice : public ISDeviceControl {
 public:
  // Everything the tests look at later is copied out of the group here, because the group may not
  // outlive the call. The copying comes before the throw, so a failing command is still recorded.
  // The group must not be null: it is dereferenced at once. The name of the first record is read
  // only when there is one; with an empty group seen_name keeps its old value.
  int Command(kISDCommand code, CISParamGroup* group) override {
    last_code = code;
    seen_group_name = group->Name();
    seen_count = group->Count();
    if (group->Count() > 0) seen_name = group->GetAt(0).name;
    kept_group = group;
    if (throw_code != 0) throw CISException(throw_code, "command failed");
    return 17;
  }
  // Ownership goes through the base class helpers AcquireOwner, ReleaseOwner and HasOwner. Without
  // these three overrides the device would give the base answers, which are false for any owner.
  bool Acquire(uintptr_t owner) override { return AcquireOwner(owner); }
  bool Release(uintptr_t owner) override { return ReleaseOwner(owner); }
  bool IsAcquired() override { return HasOwner(); }

  int last_code = -1;
  std::string seen_group_name;
  // Starts at -1, which no group count can be, so a Command that never ran is told apart from one
  // that got an empty group.
  int seen_count = -1;
  std::string seen_name;
  // Only the address is kept. The group belongs to the caller and may be gone once Command has
  // returned, so it must not be dereferenced afterwards.
  CISParamGroup* kept_group = nullptr;
  // 0 lets Command return 17; any other value is thrown as the code of a CISException.
  int throw_code = 0;
};

// Uses the plain base class, with nothing overridden, so the expectations fix what a transport
// inherits when it leaves a method out.
TEST(DeviceControlTest, ConstructionStateAndBaseAnswers) {
  ISDeviceControl device;
  EXPECT_EQ(device.DeviceName(), "Unknown");
  EXPECT_EQ(device.SerialNumber(), "");
  EXPECT_EQ(device.InterfaceVersion(), "V0.0.1");
  EXPECT_EQ(device.Params().Name(), "noname");
  EXPECT_EQ(device.Params().Count(), 0);
  EXPECT_EQ(device.high_speed(), 0);
  EXPECT_EQ(device.owner(), 0u);
  EXPECT_EQ(device.FrameBuffer(), nullptr);
  for (const CISDeformer& deformer : device.Deformers()) {
    EXPECT_EQ(deformer.Mode(), CISDeformer::kModeCubicResize);
    EXPECT_EQ(deformer.MapWidth(), 0);
  }

  // One byte is enough as a buffer, since each transfer below is expected to be refused with an
  // error code instead of a byte count.
  unsigned char byte = 0;
  EXPECT_EQ(device.Open(), nullptr);
  EXPECT_EQ(device.opened(), nullptr);
  EXPECT_FALSE(device.Close());
  EXPECT_FALSE(device.Acquire(1));
  EXPECT_FALSE(device.Release(1));
  EXPECT_FALSE(device.Reserved(0));
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(device.IsAcquired());
  EXPECT_EQ(device.BulkWrite(&byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.BulkRead(&byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.ControlTx(2, 1, 0, 0, &byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.VendorTx(1, &byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.ControlRx(2, 1, 0, 0, &byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.VendorRx(1, &byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.ReadEndpoint1(&byte, 1), kISErrNotSupported);
  EXPECT_EQ(device.OnOpened(), 0);
  // The base Command answers a null group with the same error code, without needing a group at
  // all.
  EXPECT_EQ(device.Command(kISDGetInt, nullptr), kISErrNotSupported);
  EXPECT_EQ(device.CommandNoParams(kISDReset), kISErrNotSupported);
  EXPECT_TRUE(device.Init(0));
  // SendCommand puts the record into a group and goes through the virtual Command, so the base
  // answer of Command comes back here.
  EXPECT_EQ(device.SendCommand(kISDGetInt, CISParamT<int>("x", 1)), kISErrNotSupported);
}

TEST(DeviceControlTest, SettersKeepTheFieldAndOneTextParameter) {
  ISDeviceControl device;
  // Pairs the name of a parameter record with the setter that must write it. The lambdas hold the
  // device by reference, so the table may not outlive it.
  struct Setter {
    const char* name;
    std::function<void(std::string_view)> set;
  } setters[] = {
      {"DeviceName", [&](std::string_view t) { device.SetDeviceName(t); }},
      {"SerialNumber", [&](std::string_view t) { device.SetSerialNumber(t); }},
      {"InterfaceVersion", [&](std::string_view t) { device.SetInterfaceVersion(t); }},
      {"FWVersion", [&](std::string_view t) { device.SetFWVersion(t); }},
      {"FWDate", [&](std::string_view t) { device.SetFWDate(t); }},
      {"HWVersion", [&](std::string_view t) { device.SetHWVersion(t); }},
      {"DeviceUID", [&](std::string_view t) { device.SetDeviceUID(t); }},
  };
  // Two calls per setter: the first creates the record, the second must change it. The final text
  // contains the name, as in "FWDate value", so a setter writing into another one's record would
  // show up.
  for (const Setter& s : setters) {
    s.set("first");
    s.set(std::string(s.name) + " value");
  }
  // Seven setters called twice make 14 calls but 7 records, counted from a group that starts
  // empty.
  ASSERT_EQ(device.Params().Count(), 7) << "a second call changes the record, adds none";
  for (const Setter& s : setters) {
    CISParam* record = device.Params().Find<std::string>(s.name);
    ASSERT_NE(record, nullptr) << s.name;
    EXPECT_EQ(record->text_value, std::string(s.name) + " value");
  }
  EXPECT_EQ(device.DeviceName(), "DeviceName value");
  EXPECT_EQ(device.SerialNumber(), "SerialNumber value");
  EXPECT_EQ(device.InterfaceVersion(), "InterfaceVersion value");
}

TEST(DeviceControlTest, FrameBufferChangesOnlyWithItsLength) {
  ISDeviceControl device;
  device.ReserveFrameBuffer(1536);
  unsigned char* first = device.FrameBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(device.FrameBufferLength(), 1536u);
  // Marks the last valid byte (index 1535 of 1536). It shows below that a repeated request neither
  // clears the buffer nor replaces it.
  first[1535] = 0x5A;
  device.ReserveFrameBuffer(1536);
  EXPECT_EQ(device.FrameBuffer(), first);
  EXPECT_EQ(device.FrameBuffer()[1535], 0x5A) << "same length: the buffer is kept as it is";
  // A smaller request also counts as a change of length. The pointer is not compared here, because
  // an allocator may hand out the same address again.
  device.ReserveFrameBuffer(64);
  EXPECT_EQ(device.FrameBufferLength(), 64u);
  device.Shutdown();
  EXPECT_EQ(device.FrameBuffer(), nullptr);
  EXPECT_EQ(device.FrameBufferLength(), 0u);
}

TEST(DeviceControlTest, ShutdownJoinsTheCaptureThread) {
  ISDeviceControl device;
  std::atomic<bool> ran{false};
  // The thread writes to a local through a reference, so it has to end before this test returns.
  // Shutdown must therefore wait for it: if it returned early, ran could still be false at the
  // check.
  device.CaptureThread().Start([&] { ran = true; });
  device.Shutdown();
  EXPECT_TRUE(ran);
  EXPECT_EQ(device.CaptureThread().Current(), nullptr);
}

TEST(CommandTableTest, NamesAndCodes) {
  const auto names = ISDCommandNames();
  EXPECT_EQ(names.size(), 49u);
  // Sets drop duplicates, so a code or name used twice would leave a set smaller than the table.
  std::set<int> codes;
  std::set<std::string_view> texts;
  for (const ISDCommandName& entry : names) {
    codes.insert(entry.code);
    texts.insert(entry.name);
    EXPECT_EQ(ISDCommandFromName(entry.name), entry.code);
    EXPECT_EQ(ISDCommandNameOf(entry.code), entry.name);
  }
  EXPECT_EQ(codes.size(), names.size()) << "every code once";
  EXPECT_EQ(texts.size(), names.size()) << "every name once";
  // The loop above only shows that the table agrees with itself; these lines tie single names to
  // fixed codes.
  EXPECT_EQ(ISDCommandFromName("read_data"), kISDReadData);
  EXPECT_EQ(ISDCommandFromName("get_string"), 500);
  EXPECT_EQ(ISDCommandFromName("firmware_update"), 613);
  EXPECT_EQ(ISDCommandFromName("nothing"), std::nullopt);
  // A code without an entry gives an empty text, while an unknown name gives nullopt.
  for (int unnamed : {304, 305, 700, 9999}) EXPECT_EQ(ISDCommandNameOf(unnamed), "") << unnamed;
}

TEST(DeviceControlTest, OwnersDifferingOnlyInHighBitsStayApart) {
  RecordingDevice device;
  const uintptr_t low = 0x1000;
  // Sets the top bit of the word: with 64 bits this is 0x8000000000001000. Cut to 32 bits, both
  // owners would be 0x1000 and the wrong one could release the device.
  const uintptr_t high = low | (uintptr_t{1} << (sizeof(uintptr_t) * CHAR_BIT - 1));
  ASSERT_TRUE(device.Acquire(high));
  EXPECT_TRUE(device.IsAcquired());
  EXPECT_EQ(device.owner(), high);
  EXPECT_FALSE(device.Acquire(low)) << "held by another owner";
  EXPECT_FALSE(device.Release(low)) << "only the holder releases";
  EXPECT_EQ(device.owner(), high);
  EXPECT_TRUE(device.Release(high));
  EXPECT_FALSE(device.IsAcquired());
  EXPECT_FALSE(device.Release(high)) << "released already";
  // The owner word 0 stands for "free", so it cannot name a holder. The refusal leaves the device
  // free, and the next Acquire succeeds.
  EXPECT_FALSE(device.Acquire(0)) << "owner 0 would leave the device free";
  EXPECT_TRUE(device.Acquire(low));
}

TEST(DeviceControlTest, SendCommandHandsOverATemporaryGroup) {
  RecordingDevice device;
  // 17 is what the device's Command returns, so the result must come back through SendCommand
  // unchanged.
  EXPECT_EQ(device.SendCommand(kISDSetLed, CISParamT<int>("led", 3)), 17);
  EXPECT_EQ(device.last_code, kISDSetLed);
  EXPECT_EQ(device.seen_group_name, "noname");
  EXPECT_EQ(device.seen_count, 1);
  EXPECT_EQ(device.seen_name, "led");

  device.throw_code = -200;
  // Written out with try and catch because the code inside the exception is checked too, not only
  // its type.
  try {
    device.SendCommand(kISDBeep, CISParamT<int>("beep", 1));
    ADD_FAILURE() << "the exception must pass through";
  } catch (const CISException& e) {
    EXPECT_EQ(e.Code(), -200);
  }
}

// The generic value commands over one device with a parameter of each kind.
class ValueCommandTest : public ::testing::Test {
 protected:
  // Runs before each test on a new device, so values changed by one test do not reach the next.
  // The types matter as much as the values, since the commands match on both. 1.5 and 2.25 are
  // exact in binary, which allows comparing them with EXPECT_EQ.
  void SetUp() override {
    device.Params().Set<int>("Width", 640);
    device.Params().Set<short>("Height", 480);
    device.Params().Set<float>("Gain", 1.5f);
    device.Params().Set<double>("Gamma", 2.25);
    // The setter also stores a text parameter named "DeviceName", which the string commands then
    // find.
    device.SetDeviceName("DkR500");
  }
  // Builds a record whose value is the address to write to. A void* says nothing about its target,
  // so the command code decides: an int for get_int, a double for get_double, a std::string for
  // get_string. The caller must pass a matching object.
  static CISParam Pointer(const char* name, void* address) {
    return CISParamT<void*>(name, address);
  }
  ISDeviceControl device;
};

TEST_F(ValueCommandTest, GetValueTable) {
  // The starting values differ from all that the device holds, so an output left unwritten can be
  // recognised.
  int int_out = -1;
  double double_out = -1;
  std::string text_out = "old";
  struct Case {
    const char* reason;
    kISDCommand code;
    std::vector<CISParam> records;
    int result;
    std::function<void()> check;
  } cases[] = {
      {"get_int through a void* record",
       kISDGetInt,
       {Pointer("Width", &int_out)},
       0,
       [&] { EXPECT_EQ(int_out, 640); }},
      {"get_int widens a short",
       kISDGetInt,
       {Pointer("Height", &int_out)},
       0,
       [&] { EXPECT_EQ(int_out, 480); }},
      {"get_int through an int* record",
       kISDGetInt,
       {CISParamT<int*>("Width", &int_out)},
       0,
       [&] { EXPECT_EQ(int_out, 640); }},
      {"get_double turns a float into a double",
       kISDGetDouble,
       {Pointer("Gain", &double_out)},
       0,
       [&] { EXPECT_EQ(double_out, 1.5); }},
      {"get_double of a double",
       kISDGetDouble,
       {CISParamT<double*>("Gamma", &double_out)},
       0,
       [&] { EXPECT_EQ(double_out, 2.25); }},
      {"get_string into the caller's text",
       kISDGetString,
       {Pointer("DeviceName", &text_out)},
       0,
       [&] { EXPECT_EQ(text_out, "DkR500"); }},
      {"get_string on an int",
       kISDGetString,
       {Pointer("Width", &text_out)},
       kISErrNoDeviceParam,
       [&] { EXPECT_EQ(text_out, "old"); }},
      {"get_int on a double",
       kISDGetInt,
       {Pointer("Gamma", &int_out)},
       kISErrNoDeviceParam,
       [&] { EXPECT_EQ(int_out, -1); }},
      {"records of other types are passed over",
       kISDGetInt,
       {CISParamT<int>("Width", 1)},
       kISErrNoDeviceParam,
       [] {}},
      {"a null address is passed over, not written",
       kISDGetInt,
       {Pointer("Width", nullptr)},
       kISErrNoDeviceParam,
       [] {}},
      {"unknown name",
       kISDGetInt,
       {Pointer("Depth", &int_out)},
       kISErrNoDeviceParam,
       [&] { EXPECT_EQ(int_out, -1); }},
      {"the first fitting record ends the walk",
       kISDGetInt,
       {Pointer("Gamma", &int_out), Pointer("Width", &int_out), Pointer("Height", &int_out)},
       0,
       [&] { EXPECT_EQ(int_out, 640); }},
      {"empty group", kISDGetInt, {}, kISErrNoDeviceParam, [] {}},
      {"get_variable is not a value command",
       kISDGetVariable,
       {Pointer("Width", &int_out)},
       kISErrUnhandledQuery,
       [&] { EXPECT_EQ(int_out, -1); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The cases share these outputs through references, so each one needs them reset; otherwise
    // the 640 of an earlier case could pass for a new result.
    int_out = -1;
    double_out = -1;
    text_out = "old";
    CISParamGroup group;
    // Insertion order is the order of the walk. With Gamma, Width and Height all pointing at
    // int_out, Gamma is a double and is passed over, Width writes 640 and ends the walk; going on
    // to Height would leave 480.
    for (const CISParam& r : c.records) group.Insert(r);
    EXPECT_EQ(device.GetValueCommand(c.code, &group), c.result);
    c.check();
  }
  EXPECT_EQ(device.GetValueCommand(kISDGetInt, nullptr), kISErrNullArgument);
}

TEST_F(ValueCommandTest, GetStringIntoATextRecord) {
  CISParamGroup group;
  // This record carries the text itself instead of an address, so the answer replaces "x" inside
  // the group.
  group.Insert(CISParamT<std::string>("DeviceName", std::string("x")));
  EXPECT_EQ(device.GetValueCommand(kISDGetString, &group), 0);
  EXPECT_EQ(group.GetAt(0).text_value, "DkR500");
}

TEST_F(ValueCommandTest, GetVariableFillsEveryMatchingRecord) {
  CISParamGroup group;
  group.Insert(CISParamT<int>("Width", 0));
  group.Insert(CISParamT<double>("Gamma", 0.0));
  group.Insert(CISParamT<double>("Width", 0.0));  // name taken by another type: not inserted
  group.Insert(CISParamT<std::string>("DeviceName", std::string()));
  group.Insert(CISParamT<int>("Depth", 7));
  // Unlike GetValueCommand, this goes on after the first match. One filled record is enough for 0:
  // Depth has no counterpart and keeps its 7 without turning the result into an error.
  EXPECT_EQ(device.GetVariableCommand(&group), 0);
  EXPECT_EQ(group.Get<int>("Width").Value<int>(), 640);
  EXPECT_EQ(group.Get<double>("Gamma").Value<double>(), 2.25);
  EXPECT_EQ(group.Get<std::string>("DeviceName").text_value, "DkR500");
  EXPECT_EQ(group.Get<int>("Depth").Value<int>(), 7) << "no such device parameter";

  // Types must be equal here: the int Width is not converted for a float record, although get_int
  // does widen a short. With no record filled, the result is the error code, as for an empty
  // group.
  CISParamGroup mismatched;
  mismatched.Insert(CISParamT<float>("Width", 0.0f));
  EXPECT_EQ(device.GetVariableCommand(&mismatched), kISErrNoDeviceParam);
  CISParamGroup empty;
  EXPECT_EQ(device.GetVariableCommand(&empty), kISErrNoDeviceParam);
  EXPECT_EQ(device.GetVariableCommand(nullptr), kISErrNullArgument);
}

TEST_F(ValueCommandTest, SetVariableNeedsNameAndType) {
  EXPECT_EQ(device.SetVariableCommand(CISParamT<int>("Width", 800)), 0);
  EXPECT_EQ(device.Params().Get<int>("Width").Value<int>(), 800);
  // Name and type must both match. The double is not converted to int, and the 800 set before
  // stays.
  EXPECT_EQ(device.SetVariableCommand(CISParamT<double>("Width", 1.0)), kISErrNoDeviceParam);
  EXPECT_EQ(device.Params().Get<int>("Width").Value<int>(), 800) << "unchanged";
  EXPECT_EQ(device.SetVariableCommand(CISParamT<int>("Depth", 1)), kISErrNoDeviceParam);
  // Setting an unknown name is refused and must not create the parameter as a side effect.
  EXPECT_EQ(device.Params().FindByName("Depth"), nullptr);
}

TEST_F(ValueCommandTest, SetVariableOfATextChangesTheText) {
  const std::string long_text(300, 'n');  // longer than any inline string buffer
  EXPECT_EQ(device.SetVariableCommand(CISParamT<std::string>("DeviceName", long_text)), 0);
  EXPECT_EQ(device.Params().Get<std::string>("DeviceName").text_value, long_text);
}

}  // namespace
}  // namespace diag
