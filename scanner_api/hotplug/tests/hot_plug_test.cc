// Hot-plug handling end to end: scanners plugged into and pulled from a
// simulated bus reach the hidden window as the device manager's notices,
// and the scanner table and the caller's callback follow. The bus devices
// stand for the USB side; test sensors opened on them stand for the models
// (each opens its device file and registers its handle with the window, as
// the USB models do; the network one only knows its HID path).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/hotplug/device_change_handler.h"
#include "scanner_api/hotplug/hot_plug_service.h"
#include "scanner_api/hotplug/qvs_hotplug.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "scanner_api/testing/test_sensor.h"
#include "sim/usb_loopback/loopback_device.h"
#include "transport/scanner_ids.h"

namespace scanner_api::hotplug {
namespace {

namespace usb = platform::usb;
using testing::TestSensor;
using testing::TestSensorScript;

constexpr const char* kScannerName = "Velmora Fingerprint Scanner";
// Network scanners name themselves without a keyword: only the node-change
// pass, which does not look at names, brings them in.
constexpr const char* kNetworkName = "Network Fingerprint Terminal";

// A test sensor on one bus device: a USB one holds its device file open
// (exclusively, as the generic driver gives it) and registers the file's
// handle with the hot-plug window; a network one only knows its path.
class BusSensor : public TestSensor {
 public:
  BusSensor(std::shared_ptr<TestSensorScript> script, platform::Clock& clock,
            usb::DeviceManager& manager, std::string path, bool network, HotPlugWindow window)
      : TestSensor(std::move(script), clock), path_(std::move(path)), network_(network) {
    if (network_) return;
    file_ = manager.OpenDeviceFile(path_);
    if (file_ && window != nullptr) {
      registration_ =
          manager.RegisterHandleNotification(static_cast<usb::WindowHandle>(window), *file_);
    }
  }

  bool opened() const { return network_ || file_ != nullptr; }
  bool DeviceOpened() const override { return opened(); }
  const char* GetDevicePath() override { return path_.c_str(); }
  int64_t GetDeviceHandle() override { return file_ ? file_->handle() : usb::kInvalidDeviceHandle; }
  int IsNetworkDevice() override { return network_ ? 1 : 0; }

 private:
  std::string path_;
  bool network_;
  std::unique_ptr<usb::DeviceFile> file_;
  usb::NotificationRegistration registration_;  // ends before the file closes
};

struct Change {
  std::string id;
  int attached;
  friend bool operator==(const Change&, const Change&) = default;
};

// What the test's callback and message-box hook saw; filled on the hot-plug
// thread.
struct Observed {
  std::mutex mutex;
  std::vector<Change> changes;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::map<std::string, int> creations;  // sensors constructed per serial

  std::vector<Change> Changes() {
    std::lock_guard hold(mutex);
    return changes;
  }
  std::vector<std::pair<std::string, std::string>> Boxes() {
    std::lock_guard hold(mutex);
    return boxes;
  }
  int Creations(const std::string& serial) {
    std::lock_guard hold(mutex);
    return creations[serial];
  }
};

int RecordChange(const char* id, int attached, void* user) {
  auto* observed = static_cast<Observed*>(user);
  std::lock_guard hold(observed->mutex);
  observed->changes.push_back({id, attached});
  return 0;
}

class HotPlugTest : public ::testing::Test {
 protected:
  HotPlugTest()
      : bus_(std::make_shared<usb::SimulatedBus>(clock_)),
        host_(bus_),
        manager_(usb::ProcessDeviceManager()),
        boxes_([this](std::string_view title, std::string_view text) {
          std::lock_guard hold(observed_.mutex);
          observed_.boxes.emplace_back(title, text);
        }) {
    sources_.emplace(Sources(), clock_);
    EXPECT_EQ(QVS_SetScannerCallback(&RecordChange, &observed_), QVS_OK);
  }

  ~HotPlugTest() override {
    (void)QVS_RemoveScannerCallback();
    sources_.reset();  // uninitialises while the bus is still the process's
  }

  static ScannerApiProcess& Process() { return ScannerApiProcess::Instance(); }
  // The process's manager while the test runs (taken once: the sensor rows
  // run on its notice thread).
  const std::shared_ptr<usb::DeviceManager>& Manager() const { return manager_; }
  static int Count() { return Process().table().count(); }
  static std::string IdAt(int index) {
    const RecordRef record = Process().table().RecordAt(index);
    return record ? std::string(record->id.data()) : std::string("<none>");
  }

  // Plugs a device of the kit's vendor with `product_id`; its test script
  // is kept under the serial.
  usb::DeviceId Plug(uint16_t product_id, const std::string& serial,
                     const std::string& name = kScannerName) {
    usb::DeviceDescriptor d = sim::usb_loopback::LoopbackDevice::DefaultDescriptor(
        transport::kScannerVendorId, product_id);
    d.serial = serial;
    d.product = name;
    const int kind = transport::ScannerKindFromIds(transport::kScannerVendorId, product_id);
    if (kind == kNetworkKind) d.binding = usb::DriverBinding::kHid;
    if (kind == 2) d.binding = usb::DriverBinding::kCyUsb;
    {
      std::lock_guard hold(scripts_mutex_);
      scripts_[serial] = std::make_shared<TestSensorScript>(kind, serial);
    }
    const usb::DeviceId id =
        bus_->Plug(std::make_shared<sim::usb_loopback::LoopbackDevice>(d, clock_));
    Manager()->WaitForNotices();
    return id;
  }

  void Unplug(usb::DeviceId id) {
    bus_->Unplug(id);
    Manager()->WaitForNotices();
  }

  std::shared_ptr<TestSensorScript> Script(const std::string& serial) {
    std::lock_guard hold(scripts_mutex_);
    auto it = scripts_.find(serial);
    return it == scripts_.end() ? nullptr : it->second;
  }

  // The members a model of `kind` counts its index over.
  static std::vector<usb::DeviceInfo> Members(usb::DeviceManager& manager, int kind) {
    if (kind != kNetworkKind) {
      return manager.ListInterfaces(kind == 2 ? usb::kGuidCyUsb : usb::kGuidWinUsbScanners);
    }
    const std::vector<usb::DeviceInfo> hid = manager.ListInterfaces(usb::kGuidHid);
    std::vector<usb::DeviceInfo> network;
    for (const uint16_t product : {transport::kProductNet, transport::kProductNetAlt}) {
      for (const usb::DeviceInfo& d : hid) {
        if (d.descriptor.product_id == product) network.push_back(d);
      }
    }
    return network;
  }

  SensorFactoryRow Row(int kind) {
    SensorFactoryRow row;
    row.kind = kind;
    row.create = [this, kind](int index,
                              HotPlugWindow window) -> std::unique_ptr<sensor::CFingerprintSensor> {
      const std::shared_ptr<usb::DeviceManager>& manager = Manager();
      const std::vector<usb::DeviceInfo> members = Members(*manager, kind);
      if (index < 0 || index >= static_cast<int>(members.size())) return nullptr;
      const usb::DeviceInfo& device = members[static_cast<size_t>(index)];
      if (transport::ScannerKindFromIds(device.descriptor.vendor_id,
                                        device.descriptor.product_id) != kind) {
        return nullptr;  // another model's device
      }
      std::shared_ptr<TestSensorScript> script = Script(device.descriptor.serial);
      if (!script) return nullptr;
      {
        std::lock_guard hold(observed_.mutex);
        ++observed_.creations[device.descriptor.serial];
      }
      return std::make_unique<BusSensor>(std::move(script), clock_, *manager,
                                         usb::DeviceManager::DevicePathOf(device),
                                         kind == kNetworkKind, window);
    };
    return row;
  }

  ProbeSources Sources() {
    ProbeSources sources;
    for (const int kind : {2, 3, 4, 5, 6, 7, kNetworkKind}) sources.factory.push_back(Row(kind));
    sources.counts = SystemDeviceCounts();
    return sources;
  }

  platform::FakeClock clock_;
  std::shared_ptr<usb::SimulatedBus> bus_;
  usb::ScopedProcessUsbHost host_;
  std::shared_ptr<usb::DeviceManager> manager_;
  Observed observed_;
  platform::ScopedMessageBoxHook boxes_;
  std::mutex scripts_mutex_;
  std::map<std::string, std::shared_ptr<TestSensorScript>> scripts_;
  std::optional<testing::ScopedProbeSources> sources_;
};

TEST_F(HotPlugTest, ArrivalWhileNotInitialisedAddsNothing) {
  ASSERT_NE(HotPlugService::Instance().Start(), nullptr);
  const platform::Millis slept = clock_.SleptMs();
  Plug(transport::kProductType5, "SCAN-A");
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(observed_.Changes().empty());
  EXPECT_EQ(observed_.Creations("SCAN-A"), 0);
  EXPECT_EQ(clock_.SleptMs(), slept) << "an ignored notice costs no delay";
  HotPlugService::Instance().Stop();
  EXPECT_EQ(HotPlugService::Instance().window(), nullptr);
}

TEST_F(HotPlugTest, OnlyFriendlyNamesWithAKeywordAreOpened) {
  const struct {
    const char* name;
    bool added;
  } cases[] = {
      {"Quillon DkR550", true},
      {"Authentication Scanner", true},
      {"velmora scanner", false},
      {"Fingerprint Reader", false},
  };
  ASSERT_EQ(QVS_Init(), QVS_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const usb::DeviceId id = Plug(transport::kProductType5, "SCAN-K", c.name);
    EXPECT_EQ(Count(), c.added ? 1 : 0);
    EXPECT_EQ(observed_.Changes().size(), c.added ? 1u : 0u);
    Unplug(id);
    EXPECT_EQ(Count(), 0);
    std::lock_guard hold(observed_.mutex);
    observed_.changes.clear();
  }
}

TEST_F(HotPlugTest, SecondKind5ScannerIsAppendedAndReportedOnce) {
  Plug(transport::kProductType5, "SCAN-A");
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(Count(), 1);
  const platform::Millis slept = clock_.SleptMs();

  Plug(transport::kProductType5Alt, "SCAN-B");

  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(IdAt(0), "SCAN-A");
  EXPECT_EQ(IdAt(1), "SCAN-B");
  EXPECT_EQ(Process().table().RecordAt(1)->kind, 5);
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"SCAN-B", 1}}));
  // Arrival: the notice delay and the kind's settle delay; the node change
  // that follows: the notice delay. All on the API's clock.
  EXPECT_EQ(clock_.SleptMs() - slept, kNoticeDelayMs + 500 + kNoticeDelayMs);
}

TEST_F(HotPlugTest, OfTwoScannersOfOneKindTheArrivedOneIsOpened) {
  Plug(transport::kProductType5, "SCAN-A");
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(observed_.Creations("SCAN-A"), 1);

  Plug(transport::kProductType5, "SCAN-B");

  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(IdAt(1), "SCAN-B");
  EXPECT_EQ(observed_.Creations("SCAN-A"), 1) << "the scanner in the table is not opened again";
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"SCAN-B", 1}}));
}

TEST_F(HotPlugTest, PullingOutTheFirstOfThreeMovesTheOthersUp) {
  const usb::DeviceId first = Plug(transport::kProductType5, "SCAN-A");
  Plug(transport::kProductType6, "SCAN-B");
  Plug(transport::kProductType7, "SCAN-C");
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(Count(), 3);
  void* second_handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(1, &second_handle), QVS_OK);

  Unplug(first);

  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(IdAt(0), "SCAN-B");
  EXPECT_EQ(IdAt(1), "SCAN-C");
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"SCAN-A", 0}}));
  EXPECT_EQ(Script("SCAN-A")->LiveSensors(), 0) << "the removed scanner's sensor is freed";
  char id[QVS_SCANNER_ID_SIZE] = {};
  ASSERT_EQ(QVS_GetScannerID(second_handle, id), QVS_OK);
  EXPECT_STREQ(id, "SCAN-C") << "handles name positions";
}

TEST_F(HotPlugTest, FullTableShowsTheMessageAndCallsNothing) {
  ASSERT_EQ(QVS_Init(), QVS_OK);
  for (int i = 0; i < kMaxScanners; ++i) {
    ASSERT_EQ(Process().AddScannerEntry(
                  1, std::make_unique<TestSensor>(
                         std::make_shared<TestSensorScript>(1, "OLD" + std::to_string(i)), clock_)),
              QVS_OK);
  }

  Plug(transport::kProductType5, "SCAN-A");

  EXPECT_EQ(Count(), kMaxScanners);
  EXPECT_TRUE(observed_.Changes().empty());
  EXPECT_EQ(observed_.Boxes(),
            (std::vector<std::pair<std::string, std::string>>{{"", kDeviceNumberExceeded}}));
  EXPECT_EQ(Script("SCAN-A")->LiveSensors(), 0) << "the refused sensor is destroyed";
}

TEST_F(HotPlugTest, CallbackSurvivesUninitAndInitUntilRemoved) {
  EXPECT_EQ(QVS_SetScannerCallback(nullptr, nullptr), QVS_ERR_INVALID_PARAMETERS);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(QVS_Uninit(), QVS_OK);
  EXPECT_EQ(HotPlugService::Instance().window(), nullptr);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  EXPECT_NE(HotPlugService::Instance().window(), nullptr);

  Plug(transport::kProductType5, "SCAN-A");
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"SCAN-A", 1}}));

  ASSERT_EQ(QVS_RemoveScannerCallback(), QVS_OK);
  Plug(transport::kProductType6, "SCAN-B");
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(observed_.Changes().size(), 1u);
}

TEST_F(HotPlugTest, NoNoticesReachTheTableAfterUninit) {
  ASSERT_EQ(QVS_Init(), QVS_OK);
  const usb::DeviceId id = Plug(transport::kProductType5, "SCAN-A");
  ASSERT_EQ(QVS_Uninit(), QVS_OK);
  Unplug(id);
  Plug(transport::kProductType6, "SCAN-B");
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"SCAN-A", 1}}));
}

// Each network scanner is added once its own path is not in the table, also
// when another network scanner is there already, and removed when its HID
// device is gone.
TEST_F(HotPlugTest, SecondNetworkScannerIsAddedAndAMissingOneRemoved) {
  const usb::DeviceId first = Plug(transport::kProductNet, "NET-1", kNetworkName);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(Count(), 1);

  Plug(transport::kProductNet, "NET-2", kNetworkName);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(IdAt(1), "NET-2");
  EXPECT_EQ(Process().table().RecordAt(1)->kind, kNetworkKind);
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"NET-2", 1}}));
  EXPECT_EQ(observed_.Creations("NET-1"), 1);

  Unplug(first);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(IdAt(0), "NET-2");
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"NET-2", 1}, {"NET-1", 0}}));
}

TEST_F(HotPlugTest, RefusedRegistrationIsShownAndThatClassGoesUnwatched) {
  // The first registration (the Cypress class) is refused once.
  bus_->InjectFault(usb::kAnyDeviceClass, usb::FaultRule::RegistrationFailure());
  ASSERT_EQ(QVS_Init(), QVS_OK);
  EXPECT_EQ(observed_.Boxes(), (std::vector<std::pair<std::string, std::string>>{
                                   {kRegisterFailedTitle, kRegisterFailedText}}));
  Plug(transport::kProductType2, "SCAN-2");
  EXPECT_EQ(Count(), 0);
  Plug(transport::kProductType5, "SCAN-5");
  EXPECT_EQ(Count(), 1);

  // The next start registers all three again.
  ASSERT_EQ(QVS_Update(), QVS_OK);
  const int before = Count();
  Plug(transport::kProductType2, "SCAN-2B");
  EXPECT_EQ(Count(), before + 1);
}

// What the window answers for each notice (non-zero: handled), with the
// kit initialised; before initialisation every notice is left unhandled.
TEST_F(HotPlugTest, HandlerAnswersPerEvent) {
  DeviceChangeHandler handler(Process(), *Manager(), nullptr);
  usb::DeviceBroadcast interface_notice{usb::kDbtDevTypDeviceInterface, usb::kGuidWinUsbScanners};
  usb::DeviceBroadcast handle_notice{usb::kDbtDevTypHandle, {}, {}, 0x4242};
  usb::DeviceBroadcast unwatched_type{2};
  EXPECT_EQ(handler.Handle(usb::kDbtDeviceArrival, interface_notice), 0) << "not initialised";

  ASSERT_EQ(QVS_Init(), QVS_OK);
  const struct {
    uint32_t event;
    const usb::DeviceBroadcast& data;
    int answer;
  } cases[] = {
      {usb::kDbtDeviceArrival, interface_notice, 1},
      {usb::kDbtDeviceArrival, unwatched_type, 0},
      {usb::kDbtDeviceRemoveComplete, handle_notice, 1},  // no scanner holds it
      {usb::kDbtDeviceRemoveComplete, unwatched_type, 1},
      {kDbtCustomEvent, unwatched_type, 1},
      {usb::kDbtDevNodesChanged, unwatched_type, 0},
      {0x8001, interface_notice, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handler.Handle(c.event, c.data), c.answer) << std::hex << c.event;
  }
  EXPECT_EQ(Count(), 0);
}

// A scanner pulled out while it streams: the hot-plug thread stops the
// capture, removes the record and reports it; the worker and the sensor end.
TEST_F(HotPlugTest, UnplugWhileStreaming) {
  const usb::DeviceId id = Plug(transport::kProductType5, "SCAN-A");
  Script("SCAN-A")->SetEndlessStream(true);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  static std::atomic<int> frames{0};
  frames = 0;
  ASSERT_EQ(QVS_StartCapturing(
                handle,
                [](void*, int, unsigned char*, int, int, int, void*) {
                  ++frames;
                  return 1;
                },
                nullptr),
            QVS_OK);
  // The worker delivers at its own pace (slow under load or a sanitizer): wait for the frames
  // themselves, with a bound only against a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (frames.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(frames.load(), 3);

  Unplug(id);

  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(observed_.Changes(), (std::vector<Change>{{"SCAN-A", 0}}));
  EXPECT_EQ(Script("SCAN-A")->LiveSensors(), 0);
  const int after = frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(frames.load(), after) << "no frame after the removal";
}

}  // namespace
}  // namespace scanner_api::hotplug
