#include "scanner_api/conformance/fault_table.h"

#include <array>
#include <string_view>
#include <vector>

#include "platform/hid/usb_hid_class.h"
#include "sensor/registry/built_in_models.h"

namespace scanner_api::conformance {
namespace {

using platform::usb::FaultKind;
using platform::usb::GarbageShape;

constexpr std::array kRows = {
    ScenarioRow{Scenario::kStallOnce, "StallOnce", FaultKind::kStall, 1},
    ScenarioRow{Scenario::kStallForEver, "StallForEver", FaultKind::kStall, -1},
    ScenarioRow{Scenario::kTimeoutOnce, "TimeoutOnce", FaultKind::kTimeout, 1},
    ScenarioRow{Scenario::kTimeoutForEver, "TimeoutForEver", FaultKind::kTimeout, -1},
    ScenarioRow{Scenario::kShortTransferOnce, "ShortTransferOnce", FaultKind::kShortTransfer, 1},
    ScenarioRow{Scenario::kShortTransferForEver, "ShortTransferForEver", FaultKind::kShortTransfer,
                -1},
    ScenarioRow{Scenario::kIoErrorOnce, "IoErrorOnce", FaultKind::kIoError, 1},
    ScenarioRow{Scenario::kIoErrorForEver, "IoErrorForEver", FaultKind::kIoError, -1},
    ScenarioRow{Scenario::kHaltOnce, "HaltOnce", FaultKind::kHalt, 1},
    ScenarioRow{Scenario::kHaltForEver, "HaltForEver", FaultKind::kHalt, -1},
    ScenarioRow{Scenario::kGarbage, "Garbage", FaultKind::kGarbage},
    ScenarioRow{Scenario::kGarbageFrames, "GarbageFrames", FaultKind::kGarbage, -1},
    ScenarioRow{Scenario::kGarbageWhileOpening, "GarbageWhileOpening", FaultKind::kGarbage},
    ScenarioRow{Scenario::kControlGarbageRecovers, "CaptureAfterControlPipeGarbageRecovers",
                FaultKind::kGarbage, -1},
    ScenarioRow{Scenario::kStuckLineFrames, "StuckLineFrames", FaultKind::kGarbage, -1, false,
                GarbageShape::kStuckRow},
    ScenarioRow{Scenario::kRowsTwiceFrames, "RowsTwiceFrames", FaultKind::kGarbage, -1, false,
                GarbageShape::kRowsTwice},
    ScenarioRow{Scenario::kBlurredNoiseFrames, "BlurredNoiseFrames", FaultKind::kGarbage, -1, false,
                GarbageShape::kBlurred},
    ScenarioRow{Scenario::kControlHangs, "ControlTransfersHang", FaultKind::kTimeout},
    ScenarioRow{Scenario::kAbortWhileControlHangs, "AbortWhileControlTransfersHang",
                FaultKind::kTimeout, 0, true},
    ScenarioRow{Scenario::kInterruptInHangs, "InterruptInHangs", FaultKind::kTimeout, -1},
    ScenarioRow{Scenario::kEveryAnswerLate, "EveryAnswerLate", FaultKind::kDelay, -1},
    ScenarioRow{Scenario::kAbortWhileEveryAnswerLate, "AbortWhileEveryAnswerLate",
                FaultKind::kDelay, -1, true},
    ScenarioRow{Scenario::kUnplugMidCapture, "UnplugMidCapture", FaultKind::kDisconnect, 0, true},
    ScenarioRow{Scenario::kUnplugMidStream, "UnplugMidStream", FaultKind::kStall, 0, true},
    ScenarioRow{Scenario::kAbortMidCapture, "AbortMidCapture", FaultKind::kStall, 0, true},
    ScenarioRow{Scenario::kSecondCapture, "SecondCapture", FaultKind::kStall, 0, true},
    ScenarioRow{Scenario::kCloseWhileCapturing, "CloseWhileCapturing", FaultKind::kStall, 0, true},
    ScenarioRow{Scenario::kCloseTwice, "CloseTwiceFromTwoThreads", FaultKind::kStall, 0, true},
    ScenarioRow{Scenario::kFingerTest, "FingerTest", FaultKind::kStall},
};

// What the rigs need beyond the registry to drive each model's virtual
// scanner: the image transfer's endpoint, the print size the scanner shows,
// whether the capture runs the done-event handshake, and the bytes of a raw
// frame's row on the image transfer.
struct RigFacts {
  std::string_view name;
  uint8_t image_endpoint;
  int print_width;
  int print_height;
  bool done_handshake;
  int image_row_bytes;
};

constexpr std::array kRigFacts = {
    RigFacts{"type0", 0, 280, 320, true, 0},
    RigFacts{"type1", 0x82, 280, 320, true, 786},
    RigFacts{"type2", 0x86, 288, 320, true, 640},
    RigFacts{"type3", 0x82, 260, 340, true, 640},
    RigFacts{"type4", 0x82, 288, 320, true, 640},
    RigFacts{"type5", 0x81, 320, 480, true, 896},
    RigFacts{"type6", 0x81, 315, 354, true, 640},
    RigFacts{"type7", 0x81, 364, 464, true, 1240},
    RigFacts{"type32", platform::hid::usb_hid::kInterruptIn, 320, 480, false, 0},
};

std::vector<ModelProfile> BuildProfiles() {
  std::vector<ModelProfile> profiles;
  for (const sensor::registry::ModelDescriptor& model :
       sensor::registry::BuiltInModels().Entries()) {
    ModelProfile profile{.model = &model,
                         .kind = model.kind,
                         .name = model.name,
                         .simulator = model.simulator,
                         .streams = model.capabilities.streaming};
    // A model without rig facts keeps a zero print size: its rows fail
    // until it adds them, so no registered model escapes the table.
    for (const RigFacts& facts : kRigFacts) {
      if (facts.name != model.name) continue;
      profile.image_endpoint = facts.image_endpoint;
      profile.print_width = facts.print_width;
      profile.print_height = facts.print_height;
      profile.done_handshake = facts.done_handshake;
      profile.image_row_bytes = facts.image_row_bytes;
    }
    profiles.push_back(profile);
  }
  return profiles;
}

bool RowAlikeNonsense(Scenario s) {
  return s == Scenario::kStuckLineFrames || s == Scenario::kRowsTwiceFrames ||
         s == Scenario::kBlurredNoiseFrames;
}

bool Lasting(Scenario s) {
  return s == Scenario::kStallForEver || s == Scenario::kTimeoutForEver ||
         s == Scenario::kShortTransferForEver || s == Scenario::kIoErrorForEver ||
         s == Scenario::kHaltForEver;
}

bool Once(Scenario s) {
  return s == Scenario::kStallOnce || s == Scenario::kTimeoutOnce ||
         s == Scenario::kShortTransferOnce || s == Scenario::kIoErrorOnce ||
         s == Scenario::kHaltOnce;
}

// What every model answers unless its own expectation says otherwise: a
// single fault costs a retry and the image comes; a lasting one, a pull-out,
// an abort or a close end the capture without an image (0).
Expectation Common(Scenario s) {
  Expectation e;
  e.result = Once(s) ? 1 : 0;
  if (s == Scenario::kGarbage || s == Scenario::kGarbageFrames ||
      s == Scenario::kGarbageWhileOpening || RowAlikeNonsense(s))
    e.result = 0;
  if (s == Scenario::kUnplugMidStream) e.result = 1;  // the stream ended
  if (s == Scenario::kSecondCapture) e.result = -1;   // set by the runner: the API's refusal
  if (s == Scenario::kFingerTest) e.result = 1;       // a resting finger is seen
  // The capture after the nonsense.
  if (s == Scenario::kControlGarbageRecovers) e.result = 1;
  // A device whose every answer comes late has the capture's time run out
  // on most models; one that still brings its frames in time captures (the
  // row then looks at the image).
  if (s == Scenario::kEveryAnswerLate) e.other_result = 1;
  if (s == Scenario::kInterruptInHangs) {
    e.not_applicable =
        "the scanner has no interrupt IN pipe: its hanging transfers are the ControlTransfersHang "
        "and TimeoutForEver rows";
  }
  return e;
}

// Control requests that hang, with a 5 s transfer timeout and a 10 s capture
// timeout: every model honours the capture's timeout and ends an abort
// within one transfer timeout; a model that moves its frames without control
// requests once prepared (types 2 and 32) answers the capture otherwise.
Expectation CapturesWithoutControlRequests(Scenario s, Expectation e) {
  if (s == Scenario::kControlHangs) {
    e.result = 1;
    e.other_result = 0;
    e.answered_differently =
        "once prepared, the capture moves its frames without control requests (the network "
        "scanner talks HID reports only): it captures, or ends at its timeout when the "
        "preparation's hanging requests used it up";
  }
  return e;
}

Expectation Type0(Scenario s, Expectation e) {
  if (Once(s)) {
    e.not_applicable =
        "the adapter library owns the bus: the model sees only whole captures, and a single "
        "failed transfer never reaches it as such";
  } else if (s == Scenario::kGarbage || s == Scenario::kGarbageFrames ||
             s == Scenario::kGarbageWhileOpening || s == Scenario::kControlGarbageRecovers ||
             RowAlikeNonsense(s)) {
    e.not_applicable = "the adapter library owns the bus and hands the model finished images only";
  } else if (s == Scenario::kUnplugMidStream) {
    e.not_applicable = "the adapter model has no streaming mode";
  } else if (s == Scenario::kControlHangs || s == Scenario::kAbortWhileControlHangs ||
             s == Scenario::kEveryAnswerLate || s == Scenario::kAbortWhileEveryAnswerLate) {
    e.not_applicable = "the adapter library owns the bus and its requests";
  } else if (Lasting(s)) {
    e.answered_differently =
        "the adapter library owns the bus: every lasting transfer fault reaches the model as a "
        "failed capture call, and a device that fails to capture ends the capture at once";
  }
  return e;
}

Expectation Type1(Scenario s, Expectation e) {
  if (s == Scenario::kUnplugMidStream) {
    e.not_applicable = "the type-1 model has no streaming mode";
  } else if (Once(s)) {
    e.result = 0;
    e.answered_differently =
        "a device that fails to capture ends the capture at once with 0: the first-generation "
        "model does not retry a failed image read";
  }
  if (s == Scenario::kHaltOnce || s == Scenario::kHaltForEver) {
    e.recovers_after_replug = true;
    e.answered_differently =
        "the first-generation driver requests hold no pipe reset: a failed image read ends the "
        "capture with 0, and a halted image pipe stays halted until the scanner is plugged in "
        "anew";
  }
  return e;
}

// Types 2 and 4 read their frames without ever resetting the frame pipe
// (only type 3 resets it after a bad frame).
Expectation WithoutPipeReset(Scenario s, Expectation e) {
  if (s == Scenario::kHaltOnce || s == Scenario::kHaltForEver) {
    e.result = 0;
    e.recovers_after_replug = true;
    e.answered_differently =
        "this model never resets its frame pipe: a halted pipe fails every frame read until "
        "the capture gives up, and stays halted until the scanner is plugged in anew";
  }
  return e;
}

Expectation Type2(Scenario s, Expectation e) {
  return WithoutPipeReset(s, CapturesWithoutControlRequests(s, e));
}

Expectation Type3(Scenario /*s*/, Expectation e) { return e; }

Expectation Type4(Scenario s, Expectation e) { return WithoutPipeReset(s, e); }

Expectation Type6(Scenario s, Expectation e) {
  if (Lasting(s)) {
    e.result = -1;
    e.other_result = 0;
    e.answered_differently =
        "the type-6 capture ends with -1 when its acquisition thread ended and more than 500 "
        "frame polls in a row gave no frame, or with 0 when its timeout comes first";
  }
  return e;
}

Expectation Type7(Scenario, Expectation e) { return e; }

Expectation Type5(Scenario /*s*/, Expectation e) { return e; }

// The network scanner talks HID reports only; every reply comes on its
// interrupt IN pipe.
Expectation Type32(Scenario s, Expectation e) {
  if (s == Scenario::kInterruptInHangs) e.not_applicable = nullptr;
  if (RowAlikeNonsense(s)) {
    e.not_applicable =
        "the network scanner's image comes in HID reports shorter than a row: nonsense in them "
        "has no rows to be alike (the garbage rows hold it)";
  } else if (s == Scenario::kAbortWhileEveryAnswerLate) {
    e.answered_differently =
        "an abort that lands while the capture's trigger is itself being written to the late "
        "device waits for that write and then for its preview stop's write (below two transfer "
        "timeouts): returning sooner would leave the capture waiting on the device after the "
        "abort returned";
  } else if (s == Scenario::kFingerTest) {
    e.result = 0;
    e.answered_differently =
        "the network scanner's model keeps the base finger test, which answers 0 whatever lies "
        "on the sensor: its device offers no finger query";
  }
  return CapturesWithoutControlRequests(s, e);
}

// Each model's own answers, by its registry name.
struct ModelAnswers {
  std::string_view name;
  Expectation (*answers)(Scenario, Expectation);
};

constexpr std::array kModelAnswers = {
    ModelAnswers{"type0", Type0}, ModelAnswers{"type1", Type1}, ModelAnswers{"type2", Type2},
    ModelAnswers{"type3", Type3}, ModelAnswers{"type4", Type4}, ModelAnswers{"type5", Type5},
    ModelAnswers{"type6", Type6}, ModelAnswers{"type7", Type7}, ModelAnswers{"type32", Type32},
};

}  // namespace

std::span<const ScenarioRow> ScenarioRows() { return kRows; }
std::span<const ModelProfile> Models() {
  static const std::vector<ModelProfile> profiles = BuildProfiles();
  return profiles;
}

Expectation Expected(const ModelProfile& model, Scenario scenario) {
  for (const ModelAnswers& m : kModelAnswers) {
    if (m.name == model.name) return m.answers(scenario, Common(scenario));
  }
  return Common(scenario);
}

}  // namespace scanner_api::conformance
