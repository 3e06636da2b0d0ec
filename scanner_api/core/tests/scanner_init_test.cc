// Initialisation: result codes, probing order, adapter devices, the
// 50-scanner rollback and the calls into the separately built modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "sensor/type0/adapter_entry_points.h"

namespace scanner_api {
namespace {

using testing::TestSensor;
using testing::TestSensorScript;

// The tests drive QVS_Init and QVS_Uninit against simulated buses and check the scanner table
// through Count, Record and Handle. A test plugs scanners, installs the probe sources that
// describe them and then initialises, because QVS_Init builds the table from the sources in force
// at that moment. StartWithAdapter adds a source backed by the adapter library. The sources, the
// library path and the module hooks are process-wide, so whatever a test swaps in has to be put
// back, either in TearDown or at the end of the test itself.
class ScannerInitTest : public ScannerApiFixture {
 protected:
  // Kinds of the scanners in table order.
  static std::vector<int> KindsInTable() {
    std::vector<int> kinds;
    for (int i = 0; i < Count(); ++i) kinds.push_back(Record(i)->kind);
    return kinds;
  }

  // The adapter's row: a type-0 test sensor for each index the adapter
  // library opens, read through the installed entry points as the type-0
  // model does.
  static SensorFactoryRow AdapterRow() {
    SensorFactoryRow row;
    row.kind = kAdapterKind;
    row.create = [](int index, HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
      const sensor::type0::AdapterEntryPoints dfp = sensor::type0::GetAdapterEntryPoints();
      // The entry points are null while no adapter library is loaded, so a missing library looks
      // the same as an index without a device.
      if (dfp.open == nullptr) return nullptr;
      const sensor::type0::AdapterHandle device = dfp.open(index);
      if (device == sensor::type0::kAdapterNoDevice) return nullptr;
      char serial[32] = {};
      (void)dfp.get_serial(device, serial);
      // The device is open only long enough to read its serial number. The test sensor keeps the
      // text, not the handle, so nothing has to be closed later.
      dfp.close(device);
      return std::make_unique<TestSensor>(std::make_shared<TestSensorScript>(0, serial));
    };
    return row;
  }

  // Only prepares the sources and the library path; the test calls QVS_Init itself, so it can
  // check the result. The old path is kept for TearDown.
  void StartWithAdapter(const std::string& library) {
    ProbeSources sources = bus_.Sources();
    sources.factory.push_back(AdapterRow());
    sources_.emplace(std::move(sources), clock_);
    previous_path_ = Process().SwapAdapterLibraryPath(library);
  }

  void TearDown() override {
    sources_.reset();
    // The path is set only by tests that went through StartWithAdapter; for the others there is
    // nothing to restore.
    if (previous_path_) Process().SwapAdapterLibraryPath(*previous_path_);
  }

  std::optional<std::string> previous_path_;
};

TEST_F(ScannerInitTest, InitAndUninitResultCodes) {
  bus_.Plug(5);
  InstallSources();
  EXPECT_EQ(QVS_Uninit(), QVS_ERR_NOT_INITIALIZED);
  EXPECT_EQ(QVS_Update(), QVS_ERR_NOT_INITIALIZED);
  EXPECT_EQ(QVS_Init(), QVS_OK);
  void* handle = Handle(0);
  EXPECT_EQ(QVS_Init(), QVS_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(Count(), 1) << "a second QVS_Init leaves the table alone";
  EXPECT_EQ(Handle(0), handle);
  EXPECT_EQ(QVS_Update(), QVS_OK);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(QVS_Uninit(), QVS_ERR_NOT_INITIALIZED);
}

TEST_F(ScannerInitTest, NothingAttachedInitialisesEmpty) {
  StartApi();
  EXPECT_EQ(Count(), 0);
}

TEST_F(ScannerInitTest, ScannersTakePositionsByKindWhateverThePlugOrder) {
  struct Row {
    std::vector<int> plugged;
    std::vector<int> table;
  };
  // The third row lists eight kinds once each and so fixes their full order. The fourth shows that
  // duplicates stay together: 3, 5, 3, 1, 5 becomes 5, 5, 3, 3, 1.
  const std::vector<Row> rows = {
      {{3, 5}, {5, 3}},
      {{5, 3}, {5, 3}},
      {{1, 32, 7, 2, 4, 3, 6, 5}, {5, 6, 3, 4, 2, 7, 32, 1}},
      {{3, 5, 3, 1, 5}, {5, 5, 3, 3, 1}},
  };
  for (const Row& row : rows) {
    // A fresh bus for each row, otherwise the scanners of earlier rows would still be plugged in.
    testing::TestScannerBus bus;
    for (int kind : row.plugged) bus.Plug(kind);
    testing::ScopedProbeSources sources(bus.Sources());
    ASSERT_EQ(QVS_Init(), QVS_OK);
    EXPECT_EQ(KindsInTable(), row.table);
    ASSERT_EQ(QVS_Uninit(), QVS_OK);
  }
}

TEST_F(ScannerInitTest, ADeviceThatDoesNotOpenIsSkipped) {
  bus_.Plug(5, "first")->SetOpens(false);
  bus_.Plug(5, "second");
  StartApi();
  ASSERT_EQ(Count(), 1);
  char id[QVS_SCANNER_ID_SIZE] = {};
  ASSERT_EQ(QVS_GetScannerID(Handle(0), id), QVS_OK);
  EXPECT_STREQ(id, "second");
}

TEST_F(ScannerInitTest, AdapterDevicesComeLast) {
  bus_.Plug(1);
  bus_.Plug(5);
  StartWithAdapter(TEST_ADAPTER_LIBRARY);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  EXPECT_EQ(KindsInTable(), (std::vector<int>{5, 1, 0, 0, 0}));
  char id[QVS_SCANNER_ID_SIZE] = {};
  // Two USB scanners take positions 0 and 1 and the adapter's three devices 2 to 4, so handle 4 is
  // the last adapter device. Its id is the serial number read in AdapterRow.
  ASSERT_EQ(QVS_GetScannerID(Handle(4), id), QVS_OK);
  EXPECT_STREQ(id, "ADAPTER-2");
  EXPECT_NE(sensor::type0::GetAdapterEntryPoints().capture_image, nullptr);

  ASSERT_EQ(QVS_Uninit(), QVS_OK);
  EXPECT_EQ(sensor::type0::GetAdapterEntryPoints().open, nullptr)
      << "the entry points go with the library";
}

TEST_F(ScannerInitTest, AMissingAdapterLibraryIsNoFailure) {
  bus_.Plug(5);
  StartWithAdapter("/nonexistent/libQVScanner_IZZIX.so");
  ASSERT_EQ(QVS_Init(), QVS_OK);
  EXPECT_EQ(KindsInTable(), (std::vector<int>{5}));
}

TEST_F(ScannerInitTest, MoreThanFiftyScannersRollBackEverything) {
  struct Row {
    const char* why;
    int usb_scanners;
    bool adapter;
  };
  // Both rows reach 51 scanners, one over the limit: 51 from USB alone, or 48 from USB plus the
  // three devices of the adapter library.
  for (const Row& row :
       {Row{"USB scanners alone", 51, false}, Row{"the adapter's devices overflow", 48, true}}) {
    testing::TestScannerBus bus;
    std::vector<std::shared_ptr<TestSensorScript>> scripts;
    // Alternating kinds keep each one below the limit: 51 scanners are 26 of kind 3 and 25 of kind
    // 5, so only the total can exceed fifty.
    for (int i = 0; i < row.usb_scanners; ++i) scripts.push_back(bus.Plug(i % 2 ? 5 : 3));
    ProbeSources sources = bus.Sources();
    if (row.adapter) sources.factory.push_back(AdapterRow());
    testing::ScopedProbeSources scope(std::move(sources));
    const std::string previous =
        Process().SwapAdapterLibraryPath(row.adapter ? TEST_ADAPTER_LIBRARY : "/nonexistent.so");

    EXPECT_EQ(QVS_Init(), QVS_ERR_DEVICE_NUMBER_EXCEED) << row.why;
    EXPECT_FALSE(Process().initialised()) << row.why;
    EXPECT_EQ(Count(), 0) << row.why;
    // Sensors created before the limit was hit must be destroyed too, not just left out of the
    // table.
    for (const auto& script : scripts) EXPECT_EQ(script->LiveSensors(), 0) << row.why;
    EXPECT_EQ(sensor::type0::GetAdapterEntryPoints().open, nullptr) << row.why;
    EXPECT_EQ(QVS_Uninit(), QVS_ERR_NOT_INITIALIZED) << row.why;
    // This test bypasses StartWithAdapter, so TearDown does not know the path. The checks above
    // are EXPECT rather than ASSERT, which lets a failing row still get here.
    Process().SwapAdapterLibraryPath(previous);
  }
}

TEST_F(ScannerInitTest, KindOneIsProbedOverFiftyIndexesAndTheNetworkKindByHidCount) {
  bus_.Plug(1);
  bus_.Plug(1);
  bus_.Plug(32);
  StartApi();
  EXPECT_EQ(KindsInTable(), (std::vector<int>{32, 1, 1}));
}

TEST_F(ScannerInitTest, InitCallsTheHotPlugAndRegistrationHooks) {
  struct Calls {
    int start = 0;
    int stop = 0;
    std::string registered;
  } calls;
  // Only the address matters: it gives the window a value that no other code would pass by chance.
  int window_marker = 0;
  HotPlugWindow seen_window = nullptr;
  // Starts from a copy of the current hooks, so those not replaced below keep working.
  ModuleHooks hooks = Process().hooks();
  hooks.start_hot_plug = [&] {
    ++calls.start;
    return HotPlugWindow{&window_marker};
  };
  hooks.stop_hot_plug = [&] { ++calls.stop; };
  hooks.ensure_enroll_server = [&](const char* file, const char* export_name) {
    calls.registered = std::string(file) + ":" + export_name;
    return QVS_ERR_INVALID_PARAMETERS;  // ignored by QVS_Init
  };
  ModuleHooks previous = Process().SwapModuleHooks(hooks);

  ProbeSources sources = bus_.Sources();
  SensorFactoryRow row = bus_.RowFor(5);
  // Copied before row.create is replaced and captured by value; calling through row.create instead
  // would make the wrapper call itself.
  auto create = row.create;
  row.create = [&, create](int index, HotPlugWindow window) {
    seen_window = window;
    return create(index, window);
  };
  // The wrapper goes ahead of the bus's own rows. The seen_window check below holds only if
  // QVS_Init creates the sensor through it.
  sources.factory.insert(sources.factory.begin(), row);
  bus_.Plug(5);
  sources_.emplace(std::move(sources), clock_);

  EXPECT_EQ(QVS_Init(), QVS_OK);
  EXPECT_EQ(calls.start, 1);
  EXPECT_EQ(seen_window, &window_marker) << "sensors get the hot-plug window";
  EXPECT_EQ(calls.registered, "libplexwin.so:DllRegisterServer");
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
  EXPECT_EQ(calls.stop, 1);
  // The hooks refer to local variables of this test, so they must not stay installed after it
  // returns.
  Process().SwapModuleHooks(previous);
}

TEST_F(ScannerInitTest, CreateSensorGivesNoneForAKindWithoutARow) {
  InstallSources();
  EXPECT_EQ(Process().CreateSensor(0, 9), nullptr);
  EXPECT_EQ(Process().CreateSensor(0, 5), nullptr) << "nothing plugged";
  auto script = bus_.Plug(5);
  // The sensor is a temporary that dies at the end of this statement, which is why the script
  // counts no live sensors on the next line.
  EXPECT_NE(Process().CreateSensor(0, 5), nullptr);
  EXPECT_EQ(script->LiveSensors(), 0);
}

}  // namespace
}  // namespace scanner_api
