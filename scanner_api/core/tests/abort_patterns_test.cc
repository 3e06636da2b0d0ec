// Aborts from anywhere, through the C API on virtual scanners (type 5, the
// network scanner serving its images over HTTP, type 2): an abort from
// another thread, from the aborted capture's own callback, from another
// scanner's callback, or from every scanner's callback at once, while the
// capture starts, streams, captures automatically or captures a single
// image, with one to three scanners capturing. Every abort returns, the
// capture it is aimed at ends, and at most the callback under way (or the
// one about to begin) begins after the abort returned; none when the
// capture's own callback aborted it or the abort came during its start.
//
// A row that deadlocks ends the program at its guard (HangGuard) instead of
// holding the run. The virtual scanners answer at once and every capture
// has no timeout of its own: only the abort ends it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/conformance/factory_opening.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_record.h"
#include "scanner_api/testing/capture_end.h"
#include "scanner_api/testing/hang_guard.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/registry/built_in_models.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"

namespace scanner_api {
namespace {

// Guards against a hang, not timing goals: a row takes a moment. What the
// virtual scanners' capture work brings (a callback; an automatic capture's
// first one comes after it took a finger) may take long in a sanitizer tree
// on a loaded machine (half a minute, seen with TSan at load 120): waits
// for it are bounded by kWorkBound, and the row's guard covers several.
constexpr std::chrono::seconds kRowGuard{300};
constexpr std::chrono::seconds kWorkBound{120};
constexpr std::chrono::seconds kEndBound{30};
// Rounds of a row whose abort races a start: it lands inside the start in
// some rounds only.
constexpr int kStartRaceRounds = 5;

enum class Model { kType5, kNetwork, kType2 };
constexpr std::array<Model, 3> kModels{Model::kType5, Model::kNetwork, Model::kType2};

const char* NameOf(Model model) {
  switch (model) {
    case Model::kType5:
      return "type5";
    case Model::kNetwork:
      return "type32";
    case Model::kType2:
      return "type2";
  }
  return "";
}

int TypeCodeOf(Model model) {
  switch (model) {
    case Model::kType5:
      return QVS_SCANNER_TYPE5;
    case Model::kNetwork:
      return QVS_SCANNER_NETWORK;
    case Model::kType2:
      return QVS_SCANNER_TYPE2;
  }
  return 0;
}

// What the aborted scanner does when the abort comes.
enum class Phase { kStart, kStream, kAuto, kSingle };
// Who aborts it.
enum class Source {
  kThread,         // a thread outside the kit
  kOwnCallback,    // its own capture's callback
  kOtherCallback,  // the callback of another scanner's stream
  kEveryCallback,  // every scanner captures and each callback aborts every scanner
};

struct Row {
  const char* name;
  Phase phase;
  Source source;
  Model target;
  int scanners;  // scanners capturing: the target first, then the others in kModels order
};

// The virtual scanners and the kit on them, for the whole suite: every row
// ends every capture it began.
struct Kit {
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host{bus};
  sim::registry::SimulatorRegistry registry;
  std::array<std::shared_ptr<platform::usb::VirtualDevice>, 3> devices;
  std::unique_ptr<sim::type32::NetScannerHttpServer> http;
  std::optional<testing::ScopedProbeSources> sources;
  std::array<void*, 3> handles{};
  std::array<std::optional<sim::fingerprint::Impression>, 3> prints;
  bool ready = false;

  Kit() {
    sim::registry::RegisterBuiltInSimulators(registry);
    for (const Model model : kModels) {
      const size_t at = static_cast<size_t>(model);
      if (model == Model::kNetwork) {
        auto net = std::make_shared<sim::type32::NetScannerDevice>(
            sim::type32::NetScannerConfig{.ip = {127, 0, 0, 1}});
        http = std::make_unique<sim::type32::NetScannerHttpServer>(net);
        if (http->Start() <= 0) return;
        devices[at] = net;
      } else {
        devices[at] = registry.Create(NameOf(model), {.clock = nullptr, .serial = {}, .seed = 3});
      }
      if (devices[at] == nullptr) return;
      bus->Plug(devices[at]);
      for (const conformance::ModelProfile& profile : conformance::Models()) {
        if (profile.name == NameOf(model)) {
          prints[at] =
              sim::frame_pair::GeneratedPrint(profile.print_width, profile.print_height, 11 + at);
        }
      }
    }
    const sensor::registry::ModelDescriptor* network =
        sensor::registry::BuiltInModels().FindByKind(kNetworkKind);
    if (network == nullptr) return;
    const uint16_t port = static_cast<uint16_t>(http->port());
    const conformance::ModelOpener over_http =
        [port](const sensor::registry::ModelDescriptor&,
               const sensor::registry::ModelOpenOptions& options) {
          return std::make_unique<sensor::type32::CVelmoraNetSensor>(
              options.index, sensor::type32::NetSensorOptions{nullptr, options.clock, port});
        };
    sources.emplace(
        ProbeSources{conformance::FactoryOpening(*network, over_http), SystemDeviceCounts()});
    if (QVS_Init() != QVS_OK) return;
    int count = 0;
    if (QVS_GetScannerNumber(&count) != QVS_OK || count != 3) return;
    for (int index = 0; index < count; ++index) {
      void* handle = nullptr;
      int type = 0;
      if (QVS_GetScannerHandle(index, &handle) != QVS_OK) return;
      if (QVS_GetScannerType(handle, &type) != QVS_OK) return;
      for (const Model model : kModels) {
        if (TypeCodeOf(model) == type) handles[static_cast<size_t>(model)] = handle;
      }
    }
    for (void* handle : handles) {
      int no_timeout = 0;
      if (handle == nullptr || QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &no_timeout) != QVS_OK) {
        return;
      }
    }
    ready = true;
  }
  ~Kit() {
    (void)QVS_Uninit();
    sources.reset();
    if (http) http->Stop();
  }

  // A finger on `model`'s scanner (a new one each time: noise differs), or none.
  void Finger(Model model, bool on) {
    const size_t at = static_cast<size_t>(model);
    const sim::registry::SimulatorEntry* entry = registry.Find(NameOf(model));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->place_finger(*devices[at], on ? prints[at] : std::nullopt));
  }
};

Kit* kit = nullptr;

// What one scanner's callback saw and does.
struct Scanner {
  void* handle = nullptr;
  std::atomic<int> frames{0};
  std::atomic<bool> abort_returned{false};
  std::atomic<int> frames_after_abort{0};
  // What the callback does besides counting.
  std::function<void()> on_frame;
};

int CountFrame(void*, int, unsigned char*, int, int, int, void* user) {
  auto* scanner = static_cast<Scanner*>(user);
  if (scanner->abort_returned.load()) ++scanner->frames_after_abort;
  ++scanner->frames;
  if (scanner->on_frame) scanner->on_frame();
  return 1;
}

int Capturing(void* handle) {
  int capturing = -1;
  EXPECT_EQ(QVS_IsCapturing(handle, &capturing), QVS_OK);
  return capturing;
}

// Waits (bounded) for `condition`.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kWorkBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A start that an abort met: it started (and the capture ends at once), or
// its model saw the stop during its own start and refused (the frame-pair
// models give QVS_ERR_NOT_SUPPORTED then).
bool StartedOrStopped(int result) { return result == QVS_OK || result == QVS_ERR_NOT_SUPPORTED; }

void Abort(Scanner& scanner) {
  EXPECT_EQ(QVS_AbortCapturing(scanner.handle), QVS_OK);
  scanner.abort_returned = true;
}

int Start(Scanner& scanner, bool automatic) {
  return automatic ? QVS_StartAutoCapture(scanner.handle, CountFrame, &scanner)
                   : QVS_StartCapturing(scanner.handle, CountFrame, &scanner);
}

class AbortPatterns : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { kit = new Kit(); }
  static void TearDownTestSuite() {
    delete kit;
    kit = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(kit->ready) << "the virtual scanners or the kit did not open";
    const Row& row = GetParam();
    order_.push_back(row.target);
    for (const Model model : kModels) {
      if (static_cast<int>(order_.size()) == row.scanners) break;
      if (model != row.target && (row.phase != Phase::kAuto || model != Model::kType2 ||
                                  row.source != Source::kEveryCallback)) {
        order_.push_back(model);
      }
    }
    ASSERT_EQ(static_cast<int>(order_.size()), row.scanners);
    for (size_t i = 0; i < order_.size(); ++i) {
      scanners_[i].handle = kit->handles[static_cast<size_t>(order_[i])];
      // An automatic capture calls back once it took a finger; streams run on without one (the
      // network scanner's would end at the finger it takes).
      const bool finger =
          row.phase == Phase::kAuto && (i == 0 || row.source == Source::kEveryCallback);
      kit->Finger(order_[i], finger);
    }
  }

  void TearDown() override {
    for (size_t i = 0; i < order_.size(); ++i) {
      EXPECT_EQ(testing::AbortCapturingAndAwaitEnd(scanners_[i].handle, kEndBound), QVS_OK);
    }
  }

  Scanner& target() { return scanners_[0]; }
  int count() const { return static_cast<int>(order_.size()); }

  // The scanners besides the target (and the aborting one) stream and count.
  void StartTheOthers(int from) {
    for (int i = from; i < count(); ++i) {
      ASSERT_EQ(Start(scanners_[i], false), QVS_OK) << NameOf(order_[i]);
      ASSERT_TRUE(Eventually([&] { return scanners_[i].frames.load() > 0; }));
    }
  }

  // The target's capture ends after the abort returned; no more than
  // `most_after` of its callbacks began after that.
  void ExpectEnded(int most_after) {
    ASSERT_TRUE(Eventually([&] { return target().abort_returned.load(); })) << "no abort came";
    EXPECT_EQ(testing::AwaitCaptureEnd(target().handle, kEndBound), QVS_OK)
        << "the aborted capture ran on (" << target().frames.load() << " callbacks)";
    EXPECT_LE(target().frames_after_abort.load(), most_after)
        << "callbacks begun after the abort returned";
  }

  void FromThread(Phase phase) {
    StartTheOthers(1);
    const int rounds = phase == Phase::kStart ? kStartRaceRounds : 1;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      target().abort_returned = false;
      target().frames_after_abort = 0;
      std::future<int> other;
      if (phase == Phase::kStart) {
        other = std::async(std::launch::async, [&] { return Start(target(), false); });
      } else if (phase == Phase::kSingle) {
        other =
            std::async(std::launch::async, [&] { return QVS_CaptureSingleImage(target().handle); });
      } else {
        ASSERT_EQ(Start(target(), phase == Phase::kAuto), QVS_OK);
        if (phase == Phase::kStream) {
          ASSERT_TRUE(Eventually([&] { return target().frames.load() > 0; }));
        }
      }
      ASSERT_TRUE(Eventually([&] { return Capturing(target().handle) != 0; }));
      Abort(target());
      ExpectEnded(1);
      if (other.valid()) {
        ASSERT_EQ(other.wait_for(kEndBound), std::future_status::ready);
        const int result = other.get();
        if (phase == Phase::kStart) {
          EXPECT_TRUE(StartedOrStopped(result)) << result;
        } else {
          EXPECT_NE(result, QVS_OK) << "the aborted single capture";
        }
      }
    }
  }

  void FromOwnCallback(Phase phase) {
    StartTheOthers(1);
    target().on_frame = [this] { Abort(target()); };
    ASSERT_EQ(Start(target(), phase == Phase::kAuto), QVS_OK);
    ExpectEnded(0);
  }

  // The second scanner streams; once armed, its callback waits until the
  // target's capture has begun and aborts it.
  void FromOtherCallback(Phase phase) {
    Scanner& aborting = scanners_[1];
    aborting.on_frame = [this] {
      if (!armed_.load()) return;
      if (!Eventually([&] { return Capturing(target().handle) != 0; })) return;
      if (armed_.exchange(false)) Abort(target());
    };
    ASSERT_EQ(Start(aborting, false), QVS_OK);
    ASSERT_TRUE(Eventually([&] { return aborting.frames.load() > 0; }));
    StartTheOthers(2);
    std::future<int> single;
    switch (phase) {
      case Phase::kStart: {
        armed_ = true;
        const int started = Start(target(), false);
        ASSERT_TRUE(StartedOrStopped(started)) << started;
        break;
      }
      case Phase::kStream:
      case Phase::kAuto:
        ASSERT_EQ(Start(target(), phase == Phase::kAuto), QVS_OK);
        if (phase == Phase::kStream) {
          ASSERT_TRUE(Eventually([&] { return target().frames.load() > 0; }));
        }
        armed_ = true;
        break;
      case Phase::kSingle:
        single =
            std::async(std::launch::async, [&] { return QVS_CaptureSingleImage(target().handle); });
        armed_ = true;
        break;
    }
    ExpectEnded(1);
    if (single.valid()) {
      ASSERT_EQ(single.wait_for(kEndBound), std::future_status::ready);
      EXPECT_NE(single.get(), QVS_OK) << "the aborted single capture";
    }
    EXPECT_EQ(Capturing(aborting.handle), 1) << "the aborting scanner streams on";
  }

  // A finger on any scanner stops them all: the scanners' first callbacks
  // meet (bounded) before they abort, so every abort comes while the other
  // scanners' callbacks run. A start that an abort from an earlier
  // scanner's callback met may be refused.
  void FromEveryCallback(Phase phase) {
    for (int i = 0; i < count(); ++i) {
      scanners_[i].on_frame = [this, i] {
        if (scanners_[i].frames.load() == 1) {
          ++met_;
          (void)Eventually([&] { return met_.load() >= count(); });
        }
        for (int j = 0; j < count(); ++j) Abort(scanners_[j]);
      };
    }
    for (int i = 0; i < count(); ++i) {
      const int started = Start(scanners_[i], phase == Phase::kAuto);
      ASSERT_TRUE(StartedOrStopped(started)) << NameOf(order_[i]) << ": " << started;
    }
    for (int i = 0; i < count(); ++i) {
      SCOPED_TRACE(NameOf(order_[i]));
      ASSERT_TRUE(Eventually([&] { return scanners_[i].abort_returned.load(); }));
      EXPECT_EQ(testing::AwaitCaptureEnd(scanners_[i].handle, kEndBound), QVS_OK);
      EXPECT_LE(scanners_[i].frames_after_abort.load(), 1);
    }
  }

  std::vector<Model> order_;
  // Read by the callbacks until TearDown has ended every capture.
  std::array<Scanner, 3> scanners_;
  std::atomic<bool> armed_{false};  // the aborting scanner's callback aborts the target
  std::atomic<int> met_{0};         // first callbacks that have met
};

TEST_P(AbortPatterns, TheAbortReturnsAndEndsItsCapture) {
  const Row& row = GetParam();
  const testing::HangGuard guard(kRowGuard, row.name);
  switch (row.source) {
    case Source::kThread:
      FromThread(row.phase);
      break;
    case Source::kOwnCallback:
      FromOwnCallback(row.phase);
      break;
    case Source::kOtherCallback:
      FromOtherCallback(row.phase);
      break;
    case Source::kEveryCallback:
      FromEveryCallback(row.phase);
      break;
  }
}

// The other calls an application may make from a capture callback return
// too, with three scanners: the first scanner's callback starts the second
// (its own start, QVS_Uninit and QVS_Update are refused, as they would end
// or wait for the capture that runs the call), the second's starts the
// third, and the third's aborts all three.
class CallsFromCallbacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit = new Kit(); }
  static void TearDownTestSuite() {
    delete kit;
    kit = nullptr;
  }
};

struct Chain {
  std::array<Scanner, 3> scanners;
  std::array<std::atomic<int>, 3> results{};  // of each callback's own calls, once
  std::array<std::atomic<bool>, 3> done{};
};

TEST_F(CallsFromCallbacks, StartIsCapturingUninitAndUpdateReturn) {
  ASSERT_TRUE(kit->ready) << "the virtual scanners or the kit did not open";
  const testing::HangGuard guard(kRowGuard, "calls from callbacks");
  Chain chain;
  for (size_t i = 0; i < kModels.size(); ++i) {
    chain.scanners[i].handle = kit->handles[i];
    kit->Finger(kModels[i], false);
  }
  // Every capture ends before the chain its callbacks read goes, whatever fails.
  const testing::CaptureEndGuard first(kit->handles[0]);
  const testing::CaptureEndGuard second(kit->handles[1]);
  const testing::CaptureEndGuard third(kit->handles[2]);
  for (size_t i = 0; i < kModels.size(); ++i) {
    chain.scanners[i].on_frame = [&chain, i] {
      if (chain.done[i].exchange(true)) return;
      Scanner& own = chain.scanners[i];
      int capturing = -1;
      for (const Scanner& any : chain.scanners)
        EXPECT_EQ(QVS_IsCapturing(any.handle, &capturing), QVS_OK);
      EXPECT_EQ(Start(own, false), QVS_ERR_CAPTURE_RUNNING) << "its own scanner";
      EXPECT_EQ(QVS_Uninit(), QVS_ERR_CAPTURE_RUNNING);
      EXPECT_EQ(QVS_Update(), QVS_ERR_CAPTURE_RUNNING);
      if (i + 1 < chain.scanners.size()) {
        chain.results[i] = Start(chain.scanners[i + 1], false);
      } else {
        for (Scanner& any : chain.scanners) Abort(any);
      }
    };
  }
  ASSERT_EQ(Start(chain.scanners[0], false), QVS_OK);
  for (size_t i = 0; i < kModels.size(); ++i) {
    SCOPED_TRACE(NameOf(kModels[i]));
    ASSERT_TRUE(Eventually([&] { return chain.scanners[i].abort_returned.load(); }));
    EXPECT_EQ(testing::AwaitCaptureEnd(chain.scanners[i].handle, kEndBound), QVS_OK);
    if (i + 1 < kModels.size()) {
      EXPECT_EQ(chain.results[i].load(), QVS_OK) << "the next start";
    }
  }
}

// Each model is the aborted scanner in every phase it has (type 2 has no
// automatic capture), with one, two and three scanners capturing.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr Row kRows[] = {
    {"thread_start_network_1", Phase::kStart, Source::kThread, Model::kNetwork, 1},
    {"thread_start_type5_2", Phase::kStart, Source::kThread, Model::kType5, 2},
    {"thread_start_type2_3", Phase::kStart, Source::kThread, Model::kType2, 3},
    {"thread_stream_type5_1", Phase::kStream, Source::kThread, Model::kType5, 1},
    {"thread_stream_type2_2", Phase::kStream, Source::kThread, Model::kType2, 2},
    {"thread_stream_network_3", Phase::kStream, Source::kThread, Model::kNetwork, 3},
    {"thread_auto_network_1", Phase::kAuto, Source::kThread, Model::kNetwork, 1},
    {"thread_auto_type5_3", Phase::kAuto, Source::kThread, Model::kType5, 3},
    {"thread_single_type2_1", Phase::kSingle, Source::kThread, Model::kType2, 1},
    {"thread_single_network_2", Phase::kSingle, Source::kThread, Model::kNetwork, 2},
    {"thread_single_type5_3", Phase::kSingle, Source::kThread, Model::kType5, 3},
    {"own_stream_type5_1", Phase::kStream, Source::kOwnCallback, Model::kType5, 1},
    {"own_stream_network_2", Phase::kStream, Source::kOwnCallback, Model::kNetwork, 2},
    {"own_stream_type2_3", Phase::kStream, Source::kOwnCallback, Model::kType2, 3},
    {"own_auto_type5_1", Phase::kAuto, Source::kOwnCallback, Model::kType5, 1},
    {"own_auto_network_3", Phase::kAuto, Source::kOwnCallback, Model::kNetwork, 3},
    {"other_start_type5_2", Phase::kStart, Source::kOtherCallback, Model::kType5, 2},
    {"other_start_network_3", Phase::kStart, Source::kOtherCallback, Model::kNetwork, 3},
    {"other_stream_type2_2", Phase::kStream, Source::kOtherCallback, Model::kType2, 2},
    {"other_stream_type5_3", Phase::kStream, Source::kOtherCallback, Model::kType5, 3},
    {"other_auto_network_2", Phase::kAuto, Source::kOtherCallback, Model::kNetwork, 2},
    {"other_auto_type5_3", Phase::kAuto, Source::kOtherCallback, Model::kType5, 3},
    {"other_single_type5_2", Phase::kSingle, Source::kOtherCallback, Model::kType5, 2},
    {"other_single_type2_3", Phase::kSingle, Source::kOtherCallback, Model::kType2, 3},
    {"every_stream_type5_2", Phase::kStream, Source::kEveryCallback, Model::kType5, 2},
    {"every_stream_type2_3", Phase::kStream, Source::kEveryCallback, Model::kType2, 3},
    {"every_auto_type5_2", Phase::kAuto, Source::kEveryCallback, Model::kType5, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, AbortPatterns, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace scanner_api
