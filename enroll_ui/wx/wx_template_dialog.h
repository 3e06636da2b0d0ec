// One dialog template on wx: a wxDialog whose controls stand at their
// template rectangles (dialog units, converted with the dialog's font),
// with their IDs and texts, and a WxDialogView over them. Its events go to
// the dialog's controller: buttons and check boxes as their commands, Enter
// as IDOK, Escape and the close box as IDCANCEL (the controller decides
// whether anything ends), left-button releases with their packed position,
// paints from the controller's paint plan.
//
// Thread-safety: the dialog's thread only (the view carries worker calls).
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "enroll_ui/wx/wx_dialog_view.h"

namespace enroll_ui {

struct ControlLayout {
  enum class Kind { kStatic, kFrame, kProgress, kButton, kCheckBox };
  int id = 0;
  Kind kind = Kind::kStatic;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  const char* text = "";
  bool hidden = false;
  bool centred = false;
};

struct DialogTemplate {
  const char* title = "";
  int width = 0;  // dialog units
  int height = 0;
  std::vector<ControlLayout> controls;
  // The instruction control and its font height in pixels (0: none).
  int instruction = 0;
  int instruction_font_height = 26;
};

class WxTemplateDialog final : public wxDialog {
 public:
  WxTemplateDialog(wxWindow* parent, const DialogTemplate& layout);

  WxDialogView& view() { return view_; }
  void Connect(std::function<void(int)> command, std::function<void(uint32_t)> left_up,
               std::function<PaintPlan()> plan);

 private:
  void AddControl(const ControlLayout& control);
  void OnCharHook(wxKeyEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnLeftUp(wxMouseEvent& event);

  WxDialogView view_;
  std::function<void(uint32_t)> left_up_;
};

}  // namespace enroll_ui
