// What every dialog controller is given besides its view: the translation
// table its texts pass through, the clock its pauses run on, the picture
// decoder and the folder holding "res" (the host program's folder).
#pragma once

#include <filesystem>

#include "enroll_ui/dialogs/picture.h"
#include "enroll_ui/translate/message_translator.h"
#include "platform/clock.h"

namespace enroll_ui {

// The commands a dialog gets from the Enter and Escape keys and the close
// box, as the platform numbers them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct DialogServices {
  CMessageTranslator& translator;
  platform::Clock& clock;
  const PictureDecoder& decoder;
  std::filesystem::path host_folder;
};

}  // namespace enroll_ui
