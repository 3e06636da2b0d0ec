// Tavrin's tray icon: tooltip, menu and double click; every command goes to
// the dialog, which owns the icon.
#pragma once

#include <wx/menu.h>
#include <wx/taskbar.h>

class CTavrinDlg;

class TavrinTrayIcon final : public wxTaskBarIcon {
 public:
  explicit TavrinTrayIcon(CTavrinDlg* dialog);

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  CTavrinDlg* dialog_;
};
