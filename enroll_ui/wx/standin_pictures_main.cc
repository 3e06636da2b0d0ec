// plexwin_standin_pictures <img folder>: writes the dialogs' stand-in
// pictures for this display's font metrics (needs a display), e.g. into
// "<host folder>/res/en/img".
#include <cstdio>
#include <string>

#include "enroll_ui/wx/standin_pictures.h"
#include "enroll_ui/wx/wx_dialogs.h"
#include "enroll_ui/wx/wx_gui.h"
#include "enroll_ui/wx/wx_template_dialog.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <img folder>\n", argv[0]);
    return 2;
  }
  if (!enroll_ui::EnsureWxStarted()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  // The wizard's own window gives the metrics its boxes are placed with.
  auto* probe = new enroll_ui::WxTemplateDialog(nullptr, enroll_ui::EnrollTemplate());
  const std::string failure = enroll_ui::WriteStandInPictures(argv[1], *probe);
  probe->Destroy();
  if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
  return failure.empty() ? 0 : 1;
}
