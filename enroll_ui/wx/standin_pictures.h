// Stand-in pictures for the dialogs. The original artwork is not ours: these
// are drawn here, readable without any text, and are not the original
// pictures.
//
// - "EnrollUI_bg.jpg": two hand outlines whose finger tips sit where the
//   wizard's ten finger boxes are, nothing below the hands (the buttons'
//   places stay plain);
// - "<Dialog>Instruction_NNN.jpg": a finger placed on a sensor;
// - "<Dialog>UI_NoFinger.jpg": the sensor's empty glass with a faint
//   outline of where the finger goes.
// No button pictures are made: the real buttons stand in for them.
//
// The wizard's background takes the client area's size and the boxes sit at
// dialog units, so the pictures are drawn for the font metrics of `window`
// (any window of the display they are meant for).
#pragma once

#include <filesystem>
#include <string>

class wxWindow;

namespace enroll_ui {

// Writes the stand-ins into `img_folder`. The folder may be named in a
// shared place: it is used only when it is the user's own and closed to
// others, made owner-only when missing (with the folders on the way to it),
// and each picture is written without following a link another user could
// have made or waiting on a named pipe, over a regular file of the user's
// own only (platform/owned_place.h). Empty when every picture was written; else
// the first thing refused, in one line.
[[nodiscard]] std::string WriteStandInPictures(const std::filesystem::path& img_folder,
                                               const wxWindow& window);

}  // namespace enroll_ui
