// Draws a dialog's paint plan into a device context (a wxPaintDC in the
// dialog, a wxMemoryDC in tests).
//
// Gray images: value v becomes the colour (v, v, v), the image is stretched
// to the step's rectangle, first row at the top. Pictures: the whole
// picture stretched to the rectangle. Steps over the client area that
// exclude children skip the rectangles in `child_rects`.
#pragma once

#include <wx/dc.h>

#include <vector>

#include "enroll_ui/dialogs/paint_plan.h"

namespace enroll_ui {

void RunPaintPlan(wxDC& dc, const PaintPlan& plan, const std::vector<Rect>& child_rects = {});

// The colour of the wizard's instruction text (control 219).
inline constexpr unsigned long kInstructionTextColour = 0x404040;
inline constexpr int kWizardInstructionControl = 219;

}  // namespace enroll_ui
