#include "enroll_ui/wx/standin_pictures.h"

#include <fcntl.h>
#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/window.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/owned_place.h"

namespace enroll_ui {
namespace {

const wxColour kBackground(238, 242, 246);
const wxColour kSkin(246, 224, 204);
const wxColour kSkinEdge(138, 106, 85);
const wxColour kSensorBody(58, 66, 80);
const wxColour kGlass(150, 184, 212);
const wxColour kRidge(196, 160, 136);

struct Point {
  double x;
  double y;
};

// Dialog units to the pixels of the window's font.
class Units {
 public:
  explicit Units(const wxWindow& window) : window_(window) {}
  Point At(double x, double y) const {
    const wxPoint p = window_.ConvertDialogToPixels(wxPoint(int(x * 16), int(y * 16)));
    return {p.x / 16.0, p.y / 16.0};
  }
  wxSize Size(int width, int height) const {
    return window_.ConvertDialogToPixels(wxSize(width, height));
  }

 private:
  const wxWindow& window_;
};

void Pen(wxGraphicsContext& gc, const wxGraphicsPenInfo& info) { gc.SetPen(gc.CreatePen(info)); }

wxImage Blank(wxSize size, const wxColour& colour) {
  wxImage image(size.x, size.y);
  image.SetRGB(wxRect(0, 0, size.x, size.y), colour.Red(), colour.Green(), colour.Blue());
  return image;
}

// A finger: a capsule from its base on the palm to just past its tip, so
// the tip's pad covers the tip point.
struct Finger {
  Point base;
  Point tip;
  double width;
};

void StrokeCapsule(wxGraphicsContext& gc, const Finger& f, double extra, const wxColour& colour) {
  const double dx = f.tip.x - f.base.x, dy = f.tip.y - f.base.y;
  const double length = std::hypot(dx, dy);
  const double over = f.width * 0.35;
  const Point end{f.tip.x + dx / length * over, f.tip.y + dy / length * over};
  Pen(gc, wxGraphicsPenInfo(colour).Width(f.width + extra).Cap(wxCAP_ROUND));
  gc.StrokeLine(f.base.x, f.base.y, end.x, end.y);
}

struct Hand {
  std::vector<Finger> fingers;
  wxRect2DDouble palm;
  wxRect2DDouble wrist;
};

// Both passes draw every part: first all of them wide in the edge colour,
// then all of them in skin, so the parts merge into one outlined hand.
void DrawHand(wxGraphicsContext& gc, const Hand& hand, double edge) {
  for (const auto& [extra, colour] : {std::pair{2 * edge, kSkinEdge}, std::pair{0.0, kSkin}}) {
    Pen(gc, wxGraphicsPenInfo(colour).Width(extra > 0 ? extra : 0.1));
    gc.SetBrush(wxBrush(colour));
    for (const wxRect2DDouble& r : {hand.wrist, hand.palm}) {
      gc.DrawRoundedRectangle(r.m_x, r.m_y, r.m_width, r.m_height, r.m_width * 0.3);
    }
    for (const Finger& finger : hand.fingers) StrokeCapsule(gc, finger, extra, colour);
  }
  // Nail-side crease lines near each tip make the fingers read as fingers.
  Pen(gc, wxGraphicsPenInfo(kRidge).Width(edge * 0.8));
  for (const Finger& f : hand.fingers) {
    const double dx = f.tip.x - f.base.x, dy = f.tip.y - f.base.y;
    const double length = std::hypot(dx, dy);
    const Point joint{f.tip.x - dx / length * f.width * 1.3, f.tip.y - dy / length * f.width * 1.3};
    const Point across{-dy / length * f.width * 0.3, dx / length * f.width * 0.3};
    gc.StrokeLine(joint.x - across.x, joint.y - across.y, joint.x + across.x, joint.y + across.y);
  }
}

// One hand in dialog units: tips at the centres of its five boxes (little
// finger first), the palm below them. `mirror` turns the left hand's
// layout into the right's around the dialog's middle.
Hand MakeHand(const Units& u, const Point (&tips)[5], bool right) {
  // Finger bases on the palm's top edge, for the left hand; the right
  // hand's are mirrored around the two thumbs' middle.
  const Point left_bases[5] = {{70, 244}, {86, 234}, {102, 232}, {119, 236}, {128, 262}};
  const double widths[5] = {11, 13, 14, 14, 16};
  const auto place = [&](Point p) { return right ? Point{345 - p.x, p.y} : p; };
  Hand hand;
  for (size_t i = 0; i < 5; ++i) {
    const Point b = u.At(place(left_bases[i]).x, place(left_bases[i]).y);
    const Point t = u.At(tips[i].x, tips[i].y);
    hand.fingers.push_back({b, t, u.Size(int(widths[i]), 0).x * 1.0});
  }
  const Point palm_at = u.At(right ? 345 - 138 : 62, 228);
  const Point palm_size{u.At(76, 0).x, u.At(0, 68).y};
  hand.palm = {palm_at.x, palm_at.y, palm_size.x, palm_size.y};
  const Point wrist_at = u.At(right ? 345 - 128 : 72, 280);
  // The wrist ends well above the buttons' row.
  const Point wrist_size{u.At(56, 0).x, u.At(0, 30).y};
  hand.wrist = {wrist_at.x, wrist_at.y, wrist_size.x, wrist_size.y};
  return hand;
}

wxImage EnrollBackground(const wxWindow& window) {
  const Units u(window);
  wxImage image = Blank(u.Size(339, 378), kBackground);
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
  // Box centres of the wizard's finger boxes (ids 221, 230-233 on the
  // left hand from the little finger, 238-234 on the right).
  const Point left[5] = {{54, 202}, {71, 184}, {94, 174}, {117, 179}, {145, 216}};
  const Point right[5] = {{291, 202}, {274, 184}, {254, 174}, {229, 179}, {200, 216}};
  const double edge = std::max(1.5, u.At(1, 0).x);
  DrawHand(*gc, MakeHand(u, left, false), edge);
  DrawHand(*gc, MakeHand(u, right, true), edge);
  gc.reset();
  return image;
}

// A finger resting on a sensor, seen from the side and above.
wxImage FingerOnSensor(wxSize size) {
  wxImage image = Blank(size, kBackground);
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
  const double w = size.x, h = size.y;
  const double s = std::min(w, h * 1.6);
  // The sensor: a body and its glass.
  const double body_w = s * 0.62, body_h = h * 0.34;
  const double body_x = (w - body_w) / 2, body_y = h * 0.60;
  Pen(*gc, wxGraphicsPenInfo(kSensorBody).Width(1));
  gc->SetBrush(wxBrush(kSensorBody));
  gc->DrawRoundedRectangle(body_x, body_y, body_w, body_h, body_h * 0.25);
  const double glass_w = body_w * 0.6, glass_h = body_h * 0.34;
  const double glass_x = (w - glass_w) / 2, glass_y = body_y + body_h * 0.12;
  gc->SetBrush(gc->CreateLinearGradientBrush(glass_x, glass_y, glass_x, glass_y + glass_h,
                                             wxColour(190, 214, 232), kGlass));
  gc->DrawRoundedRectangle(glass_x, glass_y, glass_w, glass_h, glass_h * 0.3);
  // The finger comes from the upper right and lies with its pad on the
  // glass.
  const double fw = glass_h * 1.9;
  const Finger finger{
      {w * 0.5 + s * 0.55, -fw}, {w * 0.5 - glass_w * 0.12, glass_y + glass_h * 0.2}, fw};
  StrokeCapsule(*gc, finger, std::max(2.0, fw * 0.08), kSkinEdge);
  StrokeCapsule(*gc, finger, 0, kSkin);
  // The nail, near the tip on the upper side.
  const double dx = finger.tip.x - finger.base.x, dy = finger.tip.y - finger.base.y;
  const double length = std::hypot(dx, dy);
  const Point n{finger.tip.x - dx / length * fw * 0.55 - dy / length * fw * 0.18,
                finger.tip.y - dy / length * fw * 0.55 + dx / length * fw * 0.18};
  Pen(*gc, wxGraphicsPenInfo(kRidge).Width(std::max(1.0, fw * 0.05)));
  gc->SetBrush(wxBrush(wxColour(250, 236, 226)));
  gc->DrawEllipse(n.x - fw * 0.25, n.y - fw * 0.18, fw * 0.5, fw * 0.36);
  // Short arcs beside the pad: the finger touches the glass.
  Pen(*gc, wxGraphicsPenInfo(wxColour(60, 150, 90)).Width(std::max(1.5, fw * 0.07)));
  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  for (int i = 1; i <= 2; ++i) {
    const double r = fw * (0.45 + 0.22 * i);
    wxGraphicsPath arc = gc->CreatePath();
    arc.AddArc(finger.tip.x, glass_y + glass_h * 0.5, r, M_PI * 0.85, M_PI * 1.15, true);
    gc->StrokePath(arc);
  }
  gc.reset();
  return image;
}

// The empty glass: where the finger goes, drawn faintly.
wxImage NoFinger(wxSize size) {
  wxImage image = Blank(size, wxColour(226, 232, 238));
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
  const double w = size.x, h = size.y;
  Pen(*gc, wxGraphicsPenInfo(wxColour(170, 182, 196)).Width(std::max(1.5, w * 0.012)));
  gc->SetBrush(*wxTRANSPARENT_BRUSH);
  // Concentric ovals hint at a print without being one.
  for (int i = 0; i < 6; ++i) {
    const double rx = w * (0.08 + 0.045 * i), ry = h * (0.1 + 0.05 * i);
    gc->DrawEllipse(w / 2 - rx, h / 2 - ry, 2 * rx, 2 * ry);
  }
  gc.reset();
  return image;
}

// A new picture: readable as the user's files are (the umask narrows it).
constexpr mode_t kPictureRights = 0666;

// Writes each picture into the open folder as the kit writes a file where
// others might have put something under its name first: never through a
// link another user could have made, never waiting on a named pipe, only
// over a regular file of ours.
// Keeps the first failure.
class PictureWriter {
 public:
  PictureWriter(int folder, std::string shown_folder)
      : folder_(folder), shown_folder_(std::move(shown_folder)) {}

  void Save(const wxImage& image, const std::string& name) {
    wxMemoryOutputStream encoded;
    std::string why;
    if (!image.SaveFile(encoded, wxBITMAP_TYPE_JPEG)) {
      why = "not encoded";
    } else {
      std::vector<uint8_t> bytes(encoded.GetSize());
      encoded.CopyTo(bytes.data(), bytes.size());
      why = platform::WriteOwnFile(folder_, name.c_str(), bytes, kPictureRights);
    }
    if (!why.empty() && failure_.empty()) {
      failure_ = shown_folder_ + "/" + name + " not written: " + why;
    }
  }

  const std::string& failure() const { return failure_; }

 private:
  int folder_;
  std::string shown_folder_;
  std::string failure_;
};

}  // namespace

std::string WriteStandInPictures(const std::filesystem::path& img_folder, const wxWindow& window) {
  // The folder may be named in a shared place: it is taken as fpgen takes
  // its output folder (ours alone, made owner-only when missing).
  const platform::OwnedOpen folder = platform::OpenOwnOutputFolder(AT_FDCWD, img_folder.string());
  if (!folder.ok()) return "folder " + img_folder.string() + " refused: " + folder.refusal;
  if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) wxInitAllImageHandlers();
  const Units u(window);
  PictureWriter writer(folder.descriptor.get(), img_folder.string());
  writer.Save(EnrollBackground(window), "EnrollUI_bg.jpg");
  // Each instruction picture gets its control's size: the control takes
  // the picture's size when it is shown.
  struct Series {
    const char* format;
    int frames;
    wxSize dialog_units;
  };
  const Series series[] = {
      {"EnrollInstruction_%03d.jpg", 3, {299, 107}},
      {"ScanInstruction_%03d.jpg", 5, {250, 140}},
      {"CaptureSingleInstruction_%03d.jpg", 1, {127, 43}},
      {"VerifyInstruction_%03d.jpg", 5, {136, 54}},
  };
  for (const Series& s : series) {
    const wxImage picture = FingerOnSensor(u.Size(s.dialog_units.x, s.dialog_units.y));
    for (int frame = 0; frame < s.frames; ++frame) {
      char name[64];
      std::snprintf(name, sizeof name, s.format, frame);
      writer.Save(picture, name);
    }
  }
  for (const char* name : {"ScanUI_NoFinger.jpg", "CaptureSingleUI_NoFinger.jpg"}) {
    writer.Save(NoFinger(u.Size(113, 129)), name);
  }
  writer.Save(NoFinger(u.Size(99, 111)), "VerifyUI_NoFinger.jpg");
  return writer.failure();
}

}  // namespace enroll_ui
