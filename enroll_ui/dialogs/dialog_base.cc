/*
 * Loads a dialog's pictures and texts into place and turns the loaded state into drawing steps and
 * button hits. The loaders share one path: a relative name becomes a path for the current
 * language, the file is read and decoded without the lock, and the result goes into a slot under
 * m_csImage before the control is resized and hidden. Painting and hit-testing read the same slots
 * and flags under that mutex. It isn't recursive, so the loaders, SetInstruction and HitButton
 * must be called without it, while the Add helpers expect it held.
 */
#include "enroll_ui/dialogs/dialog_base.h"

#include <cstdio>

#include "enroll_ui/dialogs/resource_path.h"
#include "enroll_ui/translate/message_translator.h"
#include "enroll_ui/translate/unicode_text.h"
#include "platform/regular_file.h"

namespace enroll_ui {
namespace {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  const platform::RegularFileRead read =
      platform::ReadRegularFile(path.string(), kMaxPictureFileBytes);
  if (!read.ok()) return std::nullopt;
  return std::string(read.bytes.begin(), read.bytes.end());
}

// With left 10 and width 20, x from 10 to 30 counts as inside, which is 21 columns.
bool Inside(const Rect& rect, int x, int y) {
  // Inclusive bounds: the right and bottom edges belong to the button.
  return x >= rect.left && x <= rect.left + rect.width && y >= rect.top &&
         y <= rect.top + rect.height;
}

}  // namespace

// The view and the decoder are kept by reference, so both must outlive the dialog.
DialogBase::DialogBase(View& view, const PictureDecoder& decoder, std::filesystem::path host_folder)
    : view_(view), decoder_(decoder), host_folder_(std::move(host_folder)) {}

void DialogBase::SetLanguage(std::string language) { language_ = AsciiLower(language); }

bool DialogBase::RightToLeft() const { return IsRightToLeftLanguage(language_); }

std::optional<std::filesystem::path> DialogBase::BuildResourcePath(
    std::string_view relative) const {
  // The qualification is needed: inside the class the plain name finds this member, which hides
  // the free function.
  return enroll_ui::BuildResourcePath(host_folder_, language_, relative);
}

// Reading and decoding finish before the lock is taken, so a paint waits only for the pointer swap
// and not for the disk. A failed load still replaces the slot, with null.
bool DialogBase::LoadPictureFile(std::string_view relative, std::shared_ptr<const Picture>& slot) {
  std::shared_ptr<const Picture> loaded;
  if (const auto path = BuildResourcePath(relative)) {
    if (const auto bytes = ReadSmallFile(*path)) loaded = decoder_.Decode(*bytes);
  }
  {
    std::lock_guard lock(m_csImage);
    slot = loaded;
  }
  view_.Invalidate();
  return loaded != nullptr;
}

// A negative frame count gives no slots, and SetInstruction then finds each frame out of range.
// The setup's format is kept as a bare pointer, so it must live as long as the dialog; a string
// literal does.
void DialogBase::SetInstructionSetup(InstructionSetup setup) {
  instruction_ = setup;
  std::lock_guard lock(m_csImage);
  instruction_pictures_.assign(static_cast<size_t>(std::max(setup.frames, 0)), nullptr);
}

void DialogBase::SetInstruction(const std::u16string& text, int frame) {
  const int control = instruction_.control;
  if (instruction_.drop_centring) view_.SetCentred(control, false);
  // The text is set before any picture is tried, so it is already there as the fallback if none
  // loads.
  view_.SetText(control, text);
  view_.SetRightToLeft(control, RightToLeft());
  view_.Invalidate();
  if (frame < 0 || frame >= instruction_.frames) {
    // -1 tells the paint code that there is no instruction picture to draw.
    current_frame_ = -1;
    view_.Show(control, true);
    return;
  }
  current_frame_ = frame;
  std::shared_ptr<const Picture> picture;
  bool loaded = false;
  // The first name that loads wins. The pictures go into a local first, so a failed attempt
  // doesn't disturb the frame's slot.
  for (const std::string& name : InstructionPictureNames(frame)) {
    if ((loaded = LoadPictureFile(name, picture))) break;
  }
  if (loaded) {
    {
      std::lock_guard lock(m_csImage);
      instruction_pictures_[static_cast<size_t>(frame)] = picture;
    }
    if (instruction_.resize_control) {
      view_.ResizeControl(control, picture->Width(), picture->Height());
    }
    view_.SetText(control, u"");
    view_.Show(control, false);
  } else {
    std::lock_guard lock(m_csImage);
    // Emptied so that a picture from an earlier load of this frame isn't painted where the text
    // now shows.
    instruction_pictures_[static_cast<size_t>(frame)] = nullptr;
    view_.Show(control, true);
  }
}

std::vector<std::string> DialogBase::InstructionPictureNames(int frame) const {
  char name[128];
  // The format must take exactly one int: "\img\ScanInstruction_%03d.jpg" with frame 3 gives
  // "\img\ScanInstruction_003.jpg". A name of 128 characters or more is cut to 127.
  std::snprintf(name, sizeof name, instruction_.format, frame);
  return {name};
}

// An index outside the slots is refused before anything is read. On a failed load the slot is
// emptied and the control keeps its size and visibility.
bool DialogBase::LoadCaptionPicture(std::string_view relative, PictureSlots& slots, size_t index,
                                    int control) {
  if (index >= slots.size()) return false;
  std::shared_ptr<const Picture> picture;
  if (!LoadPictureFile(relative, picture)) {
    std::lock_guard lock(m_csImage);
    slots[index] = nullptr;
    return false;
  }
  {
    std::lock_guard lock(m_csImage);
    slots[index] = picture;
  }
  view_.ResizeControl(control, picture->Width(), picture->Height());
  view_.Show(control, false);
  return true;
}

bool DialogBase::LoadButtonPicture(std::string_view relative, PictureSlots& slots, size_t index,
                                   PictureButton& button) {
  if (index >= slots.size()) return false;
  std::shared_ptr<const Picture> picture;
  const bool loaded = LoadPictureFile(relative, picture);
  {
    std::lock_guard lock(m_csImage);
    // The picture and both flags change under one lock, so a paint or hit test never sees a button
    // marked as shown without its picture. After a failed load, picture is null here.
    slots[index] = picture;
    button.last_loaded = loaded;
    button.shown = loaded;
  }
  if (!loaded) return false;
  view_.ResizeControl(button.control, picture->Width() + 1, picture->Height());
  view_.Show(button.control, false);
  return true;
}

bool DialogBase::LoadBackgroundPicture(std::string_view relative,
                                       std::shared_ptr<const Picture>& slot) {
  std::shared_ptr<const Picture> picture;
  if (!LoadPictureFile(relative, picture)) {
    std::lock_guard lock(m_csImage);
    slot = nullptr;
    return false;
  }
  {
    std::lock_guard lock(m_csImage);
    slot = picture;
  }
  view_.ResizeClient(picture->Width(), picture->Height());
  return true;
}

// Position 0x00140032 is x 50, y 20. A coordinate of -1 arrives as 65535 and so misses ordinary
// rectangles. If shown buttons overlap, the first in buttons_ wins.
std::optional<int> DialogBase::HitButton(uint32_t packed_position) const {
  const int x = static_cast<int>(packed_position & 0xFFFF);
  const int y = static_cast<int>(packed_position >> 16);
  std::lock_guard lock(m_csImage);
  for (const PictureButton& button : buttons_) {
    if (button.shown && Inside(button.rect, x, y)) return button.control;
  }
  return std::nullopt;
}

void DialogBase::AddImageBox(PaintPlan& plan, const ImageBox& box, int control,
                             const std::shared_ptr<const Picture>& no_finger) const {
  // The box's own pixels come first and the no-finger picture stands in when there are none; with
  // neither, the plan gets no step.
  if (auto pixels = box.Pixels()) {
    DrawStep step;
    step.kind = DrawStep::Kind::kGrayImage;
    step.control = control;
    step.rect = view_.ControlRect(control);
    step.gray = std::move(*pixels);
    plan.push_back(std::move(step));
  } else if (no_finger != nullptr) {
    AddPicture(plan, no_finger, control);
  }
}

void DialogBase::AddPicture(PaintPlan& plan, const std::shared_ptr<const Picture>& picture,
                            int control) const {
  if (picture == nullptr) return;
  DrawStep step;
  step.kind = DrawStep::Kind::kPicture;
  step.control = control;
  step.rect = view_.ControlRect(control);
  // The step shares ownership, so the picture stays alive for drawing even if a loader replaces
  // the slot after the lock is released.
  step.picture = picture;
  plan.push_back(std::move(step));
}

}  // namespace enroll_ui
