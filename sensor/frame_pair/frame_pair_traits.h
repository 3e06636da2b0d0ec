// FramePairTraits: what sets one frame-pair model apart from its siblings where the shared core
// (FramePairSensor) runs one flow for all of them. Geometry and buffer sizes are plain data; every
// behaviour in which the models deliberately differ is a named field with the reason it exists,
// so a difference between the models is read here and not found by comparing their code.
//
// Each model keeps its record beside its class (`kType5Traits`, `kType6Traits`, `kType7Traits`).
#pragma once

#include <array>
#include <cstddef>

namespace sensor::frame_pair {

// The 3 x 3 presence windows: 16 x 16 samples every second pixel around each centre of a
// finished image `image_width` pixels wide.
struct PresenceWindows {
  std::array<int, 3> centres_x{};
  std::array<int, 3> centres_y{};
  int image_width = 0;
};

// What a model file the loader refuses does to the network in use.
enum class RefusedModelFile {
  kKeepsNetworkInUse,  // the previous network stays in force
  kLeavesNoNetwork,    // no network at all (fake detection unavailable), never a half-parsed one
};

// What a start frame that could not be read does to a capture start.
enum class FailedStartFrame {
  kWhiteBackground,  // the capture goes on with a blank (white) frame as background
  kRefusesCapture,   // a frame that was not read is no background: the capture does not start
};

// Where a stream start looks for an abort.
enum class StreamStartStopCheck {
  // The stop event, before the start frame's requests and again after the background; the
  // capture's timeout too, so a device whose requests hang cannot carry the start past it.
  kStopEventAroundStartFrame,
  // Once, after the start frame: an abort or a capture already out of time starts no stream.
  kShouldStopAfterStartFrame,
};

// How the single-image capture loop paces its frame steps.
struct CapturePacing {
  // Pause after a step that yielded a frame, and after one that did not.
  unsigned after_frame_ms = 10;
  unsigned after_empty_ms = 10;
  // When true every step pauses before its finger and stop are looked at, and the capture gives
  // up with -1 once more than `max_empty_steps` steps in a row yielded nothing and the capture
  // thread has ended (while it runs, the capture waits for its pairs until its timeout or an
  // abort); when false only a step with neither finger nor stop pauses, and empty steps never end
  // the capture.
  bool pauses_every_step = false;
  int max_empty_steps = 0;
};

struct FramePairTraits {
  // Finished image.
  int image_width = 0;
  int image_height = 0;
  // One ring record as the link hands it out (its last byte the finger flag).
  size_t record_bytes = 0;
  // One frame buffer of the link: the start frame of a capture and single frames.
  size_t frame_buffer_bytes = 0;
  PresenceWindows presence;

  // Network model file.
  // Built-in network of the model (the code its stand-in text is registered under).
  const char* network_code = "";
  // Longest model-file path kept (the model's path buffer holds it and its terminator).
  size_t max_model_file_path = 0;
  RefusedModelFile refused_model_file = RefusedModelFile::kKeepsNetworkInUse;
  // GetModelFilePath with no room for the path and its terminator empties the caller's buffer;
  // when false it leaves the buffer as it was.
  bool empties_short_path_buffer = true;

  // Capture start.
  // A stream start clears the previous capture's fake-finger verdict; when false it stays until
  // the next judgement replaces it.
  bool stream_start_resets_fake_verdict = true;
  StreamStartStopCheck stream_start_stop_check = StreamStartStopCheck::kStopEventAroundStartFrame;
  FailedStartFrame failed_start_frame = FailedStartFrame::kWhiteBackground;
  // The frame step's previous stream is ended before anything else of a new capture, so a
  // capture that fails to start leaves no stream behind.
  bool ends_previous_stream_first = false;
  // A stream started with the finger-on check set refuses a finger on the sensor at its start
  // (kFingerOnSensor) instead of taking a ridge-free background.
  bool refuses_finger_at_stream_start = false;
  // Whether a capture start reports the capture thread's own start failing; when false the
  // result is dropped and the start reports success.
  bool checks_capture_thread_start = true;

  // Whether the model has automatic capture at all; when false its operations answer as a
  // sensor without it.
  bool automatic_capture = true;

  // Single-image capture.
  CapturePacing capture_pacing{};
  // A capture that brings no image clears the caller's image and size outs; when false they stay
  // as the caller gave them.
  bool failed_capture_clears_outs = true;

  // Frame steps.
  // GetNextFrame clears its model-flag out as well as the others; when false it leaves it as the
  // caller set it.
  bool clears_model_flag = true;
  // A step that reports a stop also restarts the count of steps that found the capture thread
  // gone; when false the count survives the stop (seen only if the stop later lifts, as when the
  // timeout is raised in the middle of a capture).
  bool stop_restarts_thread_gone_count = true;

  // Single frames.
  // The finger test believes a frame's finger flag only when the frame was read; when false the
  // flag counts whatever the read returned.
  bool finger_test_needs_frame_read = true;
};

}  // namespace sensor::frame_pair
