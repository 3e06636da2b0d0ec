// What one paint of a dialog draws, in order: the dialog builds the plan
// under its image lock (copying the gray pixels and sharing the immutable
// pictures), and the view then draws the steps without holding the lock.
//
// Each step fills the rectangle of the control it stands for:
//   kGrayImage  the gray pixels, value v drawn as the colour (v, v, v),
//               stretched to the rectangle, rows top to bottom
//   kPicture    the whole picture stretched to the rectangle
// The wizard's background is a kPicture step over the client area with
// `exclude_children` set: the visible child controls are not painted over.
#pragma once

#include <memory>
#include <vector>

#include "enroll_ui/dialogs/gray_image.h"
#include "enroll_ui/dialogs/picture.h"
#include "enroll_ui/dialogs/view.h"

namespace enroll_ui {

// The control ID of a step over the whole client area.
inline constexpr int kClientArea = 0;

struct DrawStep {
  enum class Kind { kGrayImage, kPicture };
  Kind kind = Kind::kPicture;
  int control = kClientArea;
  Rect rect;
  std::shared_ptr<const Picture> picture;  // kPicture
  GrayPixels gray;                         // kGrayImage
  bool exclude_children = false;
};

using PaintPlan = std::vector<DrawStep>;

}  // namespace enroll_ui
