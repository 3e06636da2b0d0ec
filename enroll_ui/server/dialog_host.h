// Where the server's dialog methods hand over to the dialogs: the GUI side
// implements DialogHost and installs it in the module. The server checks
// the arguments and the calling thread first, so a host always gets valid
// pointers on the GUI thread.
//
// Each Run* returns the dialog's modal result: kDialogOk, kDialogCancel, or
// kDialogNotCreated when no dialog could be shown (no display, no host).
//
// Thread-safety: Run* is called on the thread the dialogs belong to.
#pragma once

#include <string>

#include "enroll_ui/server/plexwin_server.h"

namespace enroll_ui {

class CEnrollUIServer;

inline constexpr int kDialogNotCreated = -1;
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// Number of slots of the enrollment arrays.
inline constexpr int kEnrollSlots = 20;

struct EnrollArguments {
  LONG capture_quality = 0;
  LONG fingers_wanted = 0;
  LONG templates_wanted = 0;        // carried along, no effect
  VARIANT* qv_templates = nullptr;  // each of the six: kEnrollSlots elements
  LONG* qv_sizes = nullptr;
  VARIANT* iso_templates = nullptr;
  LONG* iso_sizes = nullptr;
  VARIANT* images = nullptr;
  LONG* image_sizes = nullptr;
  std::u16string image_path;
  std::u16string language;
};

struct VerifyArguments {
  LONG capture_quality = 0;
  LONG template_type = 0;
  VARIANT* templates = nullptr;  // kEnrollSlots elements, read
  LONG* template_sizes = nullptr;
  std::u16string image_name;
  std::u16string language;
  LONG* finger_index = nullptr;
};

struct CaptureSingleArguments {
  LONG capture_quality = 0;
  VARIANT* image = nullptr;  // written only when the dialog ends with kDialogOk
  LONG* width = nullptr;
  LONG* height = nullptr;
  std::u16string image_path;
  std::u16string language;
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  virtual int RunEnroll(CEnrollUIServer& server, const EnrollArguments& arguments) = 0;
  virtual int RunVerify(CEnrollUIServer& server, const VerifyArguments& arguments) = 0;
  virtual int RunCaptureSingle(CEnrollUIServer& server,
                               const CaptureSingleArguments& arguments) = 0;
};

}  // namespace enroll_ui
