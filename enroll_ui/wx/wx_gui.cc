#include "enroll_ui/wx/wx_gui.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>

namespace enroll_ui {

bool EnsureWxStarted() {
  // wx is single-threaded: windows made on another thread than the one it
  // runs on would corrupt it, so such a caller gets no dialog.
  if (wxTheApp != nullptr) return wxThread::IsMain();
  static bool failed = false;
  if (failed) return false;
  static int argc = 1;
  static char name[] = "plexwin";
  static char* argv[] = {name, nullptr};
  wxApp::SetInstance(new wxApp);
  // Without a display wx cannot start; say nothing (a message box could not
  // show either).
  wxLogNull quiet;
  if (!wxEntryStart(argc, argv) || wxTheApp == nullptr || !wxTheApp->CallOnInit()) {
    failed = true;
    return false;
  }
  return true;
}

}  // namespace enroll_ui
