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
};

}  // namespace sensor::camera_module
