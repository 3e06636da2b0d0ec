/*
 * Builds a wxDialog from a DialogTemplate and turns its wx events into calls on the connected
 * controller. The constructor sizes the client area, creates and registers the controls and binds
 * the events. Connect then supplies the callbacks and belongs before the dialog is shown: until
 * then commands and clicks are dropped and paints draw nothing. Buttons, check boxes, keys and the
 * close box all end in RunCommand.
 */
#include "enroll_ui/wx/wx_template_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include "enroll_ui/dialogs/dialog_services.h"

namespace enroll_ui {

WxTemplateDialog::WxTemplateDialog(wxWindow* parent, const DialogTemplate& layout)
    : wxDialog(parent, wxID_ANY, layout.title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      view_(*this) {
  SetClientSize(ConvertDialogToPixels(wxSize(layout.width, layout.height)));
  for (const ControlLayout& control : layout.controls) AddControl(control);
  if (layout.instruction != 0) {
    // When the template has no control with this ID, the font is left alone.
    if (wxWindow* window = FindWindow(layout.instruction)) {
      window->SetFont(MakeInstructionFont(layout.instruction_font_height));
    }
  }
  Bind(wxEVT_CHAR_HOOK, &WxTemplateDialog::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &WxTemplateDialog::OnCloseWindow, this);
  Bind(wxEVT_LEFT_UP, &WxTemplateDialog::OnLeftUp, this);
  // Command events travel up from child to parent, so one handler here serves all the buttons, and
  // the ID is the template's.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { view_.RunCommand(event.GetId()); });
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { view_.RunCommand(event.GetId()); });
}

void WxTemplateDialog::AddControl(const ControlLayout& control) {
  const wxRect pixels = view_.ToPixels(control.x, control.y, control.width, control.height);
  // ID -1 (the verification image box) is no wx ID: wx picks one, the view
  // still knows the control as -1.
  const int wx_id = control.id < 0 ? wxID_ANY : control.id;
  wxWindow* window = nullptr;
  switch (control.kind) {
    case ControlLayout::Kind::kStatic:
      window = new wxStaticText(
          this, wx_id, wxString::FromUTF8(control.text), pixels.GetPosition(), pixels.GetSize(),
          wxST_NO_AUTORESIZE | (control.centred ? wxALIGN_CENTRE_HORIZONTAL : 0));
      break;
    case ControlLayout::Kind::kFrame:
      window = new wxWindow(this, wx_id, pixels.GetPosition(), pixels.GetSize());
      break;
    case ControlLayout::Kind::kProgress:
      window = &view_.AddProgress(control.id, pixels);
      break;
    case ControlLayout::Kind::kButton:
      window = new wxButton(this, wx_id, wxString::FromUTF8(control.text), pixels.GetPosition(),
                            pixels.GetSize());
      break;
    case ControlLayout::Kind::kCheckBox:
      window = new wxCheckBox(this, wx_id, wxEmptyString, pixels.GetPosition(), pixels.GetSize());
      break;
  }
  // AddProgress has registered the gauge already.
  if (control.kind != ControlLayout::Kind::kProgress) view_.AddControl(control.id, *window);
  if (control.hidden) window->Hide();
}

void WxTemplateDialog::Connect(std::function<void(int)> command,
                               std::function<void(uint32_t)> left_up,
                               std::function<PaintPlan()> plan) {
  view_.SetCommandHandler(std::move(command));
  left_up_ = std::move(left_up);
  view_.SetPaintPlanSource(std::move(plan));
}

// The hook sees keys before the focused control does. Escape and Return are not passed on, so
// Return means IDOK even when the focus is on another button.
void WxTemplateDialog::OnCharHook(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
      view_.RunCommand(IDCANCEL);
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      view_.RunCommand(IDOK);
      return;
    default:
      event.Skip();
  }
}

void WxTemplateDialog::OnCloseWindow(wxCloseEvent& event) {
  // The close box asks, as Escape does; the controller ends the dialog.
  if (event.CanVeto()) {
    event.Veto();
    view_.RunCommand(IDCANCEL);
    return;
  }
  // A close that cannot be refused goes on to wx's default handling.
  event.Skip();
}

// Mouse events do not travel up from child windows, so only clicks on the dialog's own surface
// arrive here.
void WxTemplateDialog::OnLeftUp(wxMouseEvent& event) {
  // Packed as the platform packs it: x low, y high, 16 bits each.
  const uint32_t packed = (static_cast<uint32_t>(event.GetX()) & 0xFFFF) |
                          ((static_cast<uint32_t>(event.GetY()) & 0xFFFF) << 16);
  // A click at x 300, y 40 is passed as 0x0028012C.
  if (left_up_) left_up_(packed);
  event.Skip();
}

}  // namespace enroll_ui
