/*
 * Passes tray events on as command ids: the double click and the menu both end in the dialog's
 * OnTrayCommand, which quits on kMenuExit and hands other ids to its logic.
 */
#include "agent_ctrl/app/tavrin_tray_icon.h"

#include "agent_ctrl/app/tavrin_dlg.h"
#include "agent_ctrl/app/tavrin_icon.h"
#include "agent_ctrl/core/tavrin_dialog.h"

TavrinTrayIcon::TavrinTrayIcon(CTavrinDlg* dialog) : dialog_(dialog) {
  SetIcon(TavrinIcon(), agent_ctrl::kTrayTooltip);
  Bind(wxEVT_TASKBAR_LEFT_DCLICK,
       [this](wxTaskBarIconEvent&) { dialog_->OnTrayCommand(agent_ctrl::kMenuConfig); });
  // One handler serves the whole menu, because an entry's id is the command.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { dialog_->OnTrayCommand(e.GetId()); });
}

wxMenu* TavrinTrayIcon::CreatePopupMenu() {
  auto* menu = new wxMenu;  // owned and deleted by wxTaskBarIcon
  menu->Append(agent_ctrl::kMenuConfig, "&Config");
  menu->Append(agent_ctrl::kMenuRestart, "&Restart");
  menu->Append(agent_ctrl::kMenuResetAgent, "Reset &Agent");
  menu->Append(agent_ctrl::kMenuExit, "&Exit");
  menu->AppendSeparator();
  menu->Append(agent_ctrl::kMenuStatus, "Status")->Enable(false);
  return menu;
}
