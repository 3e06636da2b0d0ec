// The fault scenario table: the models of the kit and the faults every one of
// them is driven through on its virtual scanner, with what each model must
// answer. tests/fault_table_test.cc runs every row on every model; a model
// whose own design answers a row differently says so in its expectation.
#pragma once

#include <span>
#include <string>

#include "platform/usb/fault_rule.h"
#include "scanner_api/conformance/model_rig.h"

namespace scanner_api::conformance {

enum class Scenario {
  kStallOnce,
  kStallForEver,
  kTimeoutOnce,
  kTimeoutForEver,
  kShortTransferOnce,
  kShortTransferForEver,
  kIoErrorOnce,
  kIoErrorForEver,
  kHaltOnce,
  kHaltForEver,
  kGarbage,              // every answer corrupted during a capture, then sane again
  kGarbageFrames,        // the image transfers corrupted, the requests answered sanely
  kGarbageWhileOpening,  // every answer corrupted while the model opens
  // The image transfers carry nonsense alike from row to row, the requests are answered sanely:
  kStuckLineFrames,     // one row of nonsense as every row
  kRowsTwiceFrames,     // rows of nonsense, each sent twice
  kBlurredNoiseFrames,  // nonsense blurred 3 x 3, twice
  kControlHangs,        // every control transfer waits out its timeout
  kAbortWhileControlHangs,
  kInterruptInHangs,  // the HID scanner's interrupt IN pipe: every read waits out its timeout
  kEveryAnswerLate,   // every transfer answered late, yet within its own timeout
  kAbortWhileEveryAnswerLate,
  kUnplugMidCapture,
  kUnplugMidStream,
  kAbortMidCapture,
  kSecondCapture,  // a second single capture while one runs
  kCloseWhileCapturing,
  kCloseTwice,  // two threads close at once while a capture runs
  kFingerTest,  // the finger test: empty platen, finger down and resting, lifted
  // Control reads answered with nonsense (random, zeros, 0xFF, striped) during
  // one capture; the capture after it, on a sound bus, must capture.
  kControlGarbageRecovers,
};

struct ScenarioRow {
  Scenario scenario;
  const char* name;  // test names
  // A bus fault on the image transfer (the fault rows), and how often it fires.
  platform::usb::FaultKind fault = platform::usb::FaultKind::kStall;
  int times = 0;         // 0: no bus fault; -1: for ever
  bool threads = false;  // the row runs threads of its own beside the model's
  // The shape of a garbage row's nonsense, over rows of the model's raw frame.
  platform::usb::GarbageShape shape = platform::usb::GarbageShape::kScattered;
};

// The rows, in order.
std::span<const ScenarioRow> ScenarioRows();
// Every model of the model registry, in its order (by internal kind).
std::span<const ModelProfile> Models();

// What a model must answer in a row.
inline constexpr int kNoOtherResult = -1'000'000;

struct Expectation {
  // CaptureImage's result for the capture under the fault (or, streaming,
  // whether the stream ended: 1; the finger test: its answer with a finger
  // resting on the sensor).
  int result = 0;
  // A second result the model may give instead, when two of its rules race
  // (kNoOtherResult: none).
  int other_result = kNoOtherResult;
  // Set when the model's own design answers the row another way: why.
  const char* answered_differently = nullptr;
  // Set when the row cannot run on this model: why. The row is not run.
  const char* not_applicable = nullptr;
  // The fault outlives every open: the scanner captures again only once it
  // was plugged in anew (the model has no request that clears it).
  bool recovers_after_replug = false;
  // Set while a known fault of the model keeps the row from holding: the
  // fault. The row is skipped until it is mended.
  const char* pending = nullptr;
};

Expectation Expected(const ModelProfile& model, Scenario scenario);

}  // namespace scanner_api::conformance
