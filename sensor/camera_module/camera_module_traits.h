// CameraModuleTraits: where the camera-module models deliberately differ in
// what their shared core does, one named field per difference with its reason
// (the models' own steps, calibration and frame work stay in their folders).
#pragma once

#include <cstdint>

namespace sensor::camera_module {

struct CameraModuleTraits {
  // The sensitivity level a new object starts at. Types 2 and 3 start in the
  // middle of their presence tables (4); the type-4 finger test adapts its
  // threshold to each frame, and that model starts at its most sensitive
  // level (7).
  int default_sensitivity = 4;
  // The level of the finished image before the first frame and of the work
  // image each frame is corrected into (types 2 and 4). Type 2 shows white
  // (255), what its inverted correction leaves where it reads nothing; type 4
  // a light grey (220), the level its sharpening and exposure control expect
  // of a picture without a finger.
  uint8_t blank_level = 255;
  // Whether a new object's first single capture must differ (ImageChanged)
  // from the last capture handed out for the scanner by an earlier object.
  // Type 2 holds its change test for the scanner, so an application that
  // opens it anew between captures cannot take a finger left where it was
  // twice. Type 4 tests from an object's second capture on: two impressions
  // of one finger in a row, each on a fresh open, are two captures there.
  // (No model hands out the scanner's last capture byte for byte again.)
  bool change_test_across_objects = false;
};

}  // namespace sensor::camera_module
