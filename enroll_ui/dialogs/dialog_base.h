// The machinery the four enrollment dialogs share, without a GUI toolkit:
// picture slots loaded from the language's resource folder, placement of a
// loaded picture over the control it replaces, the instruction text or
// picture, image boxes, picture buttons with their hit rectangles, and the
// paint plan. Each dialog derives from DialogBase, names its slots and
// controls, and builds its own plan in the order it paints.
//
//   class CDlgCapture : public DialogBase {
//     PaintPlan BuildPaintPlan() const override {
//       std::lock_guard lock(m_csImage);
//       PaintPlan plan;
//       AddImageBox(plan, box1_, 216);
//       ...
//     }
//   };
//
// Thread-safety: m_csImage guards the slots, image boxes and picture-button
// flags: the dialog's worker thread replaces them while the dialog's thread
// builds paint plans and hit-tests the buttons.
// The language is set before the dialog runs.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "enroll_ui/dialogs/gray_image.h"
#include "enroll_ui/dialogs/paint_plan.h"
#include "enroll_ui/dialogs/picture.h"
#include "enroll_ui/dialogs/view.h"

namespace enroll_ui {

// Picture files above this size are not read.
inline constexpr size_t kMaxPictureFileBytes = 16 << 20;

// A picture shown in place of a hidden button; a left-button release in its
// rectangle (bounds inclusive) runs the button's command.
struct PictureButton {
  int control = 0;
  Rect rect;
  bool shown = false;        // the picture is drawn in place of the button
  bool last_loaded = false;  // the last load into the slot succeeded
};

// One array of picture slots.
using PictureSlots = std::vector<std::shared_ptr<const Picture>>;

class DialogBase {
 public:
  DialogBase(View& view, const PictureDecoder& decoder, std::filesystem::path host_folder);
  virtual ~DialogBase() = default;
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  void SetLanguage(std::string language);
  const std::string& language() const { return language_; }
  bool RightToLeft() const;

  // "<host>/res/<language>/<relative>", or nothing (see resource_path.h).
  std::optional<std::filesystem::path> BuildResourcePath(std::string_view relative) const;

  // Loads the file into `slot` (replacing what it held, under m_csImage);
  // whatever the outcome, the view is invalidated. False when the file is
  // missing, too large or no picture: the slot is then empty.
  bool LoadPictureFile(std::string_view relative, std::shared_ptr<const Picture>& slot);

  // Instruction: the control shows the text, or, when the frame is in range
  // and its picture loads, is resized to the picture, emptied and hidden
  // (the picture is drawn in its place).
  void SetInstruction(const std::u16string& text, int frame);
  int current_frame() const { return current_frame_.load(); }

  // Which shown picture button a left-button release hits: the position
  // packed as the platform packs it (x in the low, y in the high 16 bits),
  // both read as unsigned. Nothing when no shown button's rectangle holds it.
  std::optional<int> HitButton(uint32_t packed_position) const;

  // The ordered steps of one paint.
  virtual PaintPlan BuildPaintPlan() const = 0;

 protected:
  // Per dialog: the instruction control, frame count, picture file format
  // ("\img\ScanInstruction_%03d.jpg"), and whether the control takes the
  // picture's size.
  struct InstructionSetup {
    int control = 0;
    int frames = 0;
    const char* format = "";
    bool resize_control = true;
    // The single-capture dialog's text reads from the left once the dialog
    // sets it, though its template centres it.
    bool drop_centring = false;
  };
  void SetInstructionSetup(InstructionSetup setup);
  // The picture files tried for an instruction frame, first choice first.
  // By default the one name made with the setup's format.
  virtual std::vector<std::string> InstructionPictureNames(int frame) const;

  // Loaders that also place the picture: the control takes the picture's
  // pixel size (a button one pixel wider) and is hidden.
  bool LoadCaptionPicture(std::string_view relative, PictureSlots& slots, size_t index,
                          int control);
  bool LoadButtonPicture(std::string_view relative, PictureSlots& slots, size_t index,
                         PictureButton& button);
  // The dialog's client area takes the picture's size.
  bool LoadBackgroundPicture(std::string_view relative, std::shared_ptr<const Picture>& slot);

  // Plan helpers; call them with m_csImage held.
  void AddImageBox(PaintPlan& plan, const ImageBox& box, int control,
                   const std::shared_ptr<const Picture>& no_finger) const;
  void AddPicture(PaintPlan& plan, const std::shared_ptr<const Picture>& picture,
                  int control) const;

  View& view_;
  std::vector<PictureButton> buttons_;
  PictureSlots instruction_pictures_;
  mutable std::mutex m_csImage;

 private:
  const PictureDecoder& decoder_;
  const std::filesystem::path host_folder_;
  std::string language_;
  InstructionSetup instruction_;
  std::atomic<int> current_frame_{-1};
};

}  // namespace enroll_ui
