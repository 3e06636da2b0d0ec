/*
 * Runs the plan's steps in order, so later ones paint over earlier ones. Each step sets its own
 * clipping if needed, turns its source into a wxImage, and has it stretched onto the device
 * context.
 */
#include "enroll_ui/wx/paint_runner.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/region.h>

#include "enroll_ui/wx/wx_picture.h"

namespace enroll_ui {
namespace {

void DrawStretched(wxDC& dc, const wxImage& image, const Rect& rect) {
  // Scaling needs a valid image and positive sizes, so an empty rectangle draws nothing.
  if (!image.IsOk() || rect.width <= 0 || rect.height <= 0) return;
  const wxImage scaled = image.Scale(rect.width, rect.height, wxIMAGE_QUALITY_NORMAL);
  dc.DrawBitmap(wxBitmap(scaled), rect.left, rect.top, false);
}

wxImage GrayToImage(const GrayPixels& gray) {
  // False skips clearing the pixels, since the loop below fills them.
  wxImage image(gray.width, gray.height, false);
  unsigned char* rgb = image.GetData();
  for (size_t i = 0; i < gray.pixels.size(); ++i) {
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray.pixels[i];
  }
  return image;
}

}  // namespace

void RunPaintPlan(wxDC& dc, const PaintPlan& plan, const std::vector<Rect>& child_rects) {
  for (const DrawStep& step : plan) {
    if (step.exclude_children && !child_rects.empty()) {
      wxRegion region(step.rect.left, step.rect.top, step.rect.width, step.rect.height);
      for (const Rect& child : child_rects) {
        region.Subtract(wxRect(child.left, child.top, child.width, child.height));
      }
      dc.SetDeviceClippingRegion(region);
    }
    if (step.kind == DrawStep::Kind::kGrayImage) {
      // A null picture, or one that is not a WxPicture, fails the cast below and the step draws
      // nothing.
      DrawStretched(dc, GrayToImage(step.gray), step.rect);
    } else if (const auto* picture = dynamic_cast<const WxPicture*>(step.picture.get())) {
      DrawStretched(dc, picture->image(), step.rect);
    }
    // Clipping left in place would also cut the next step.
    if (step.exclude_children && !child_rects.empty()) dc.DestroyClippingRegion();
  }
}

}  // namespace enroll_ui
