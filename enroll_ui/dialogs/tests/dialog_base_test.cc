/*
 * Tests the shared dialog base through a small dialog and a view that records what it is told,
 * without real windows. The dialog tests write picture files into a throw-away host folder, set
 * the language, load or change something, and then compare the recorded texts, visibility and
 * rectangles or the paint plan. The path test and the unreadable-image test call BuildResourcePath
 * and ReadGrayImage directly. The language has to be set before loading, since it picks the
 * picture folder.
 */
#include "enroll_ui/dialogs/dialog_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <sstream>

#include "enroll_ui/dialogs/resource_path.h"
#include "enroll_ui/testing/fake_picture.h"
#include "enroll_ui/translate/tests/messages_folder.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;
using testing::MessagesFolder;

using FakeDecoder = testing::FakePictureDecoder;
using testing::FakePicture;

// The text form that the tests use as a picture file: 120 by 90 becomes "PIC 120 90".
std::string PictureFile(int width, int height) {
  return "PIC " + std::to_string(width) + " " + std::to_string(height);
}

// Keeps the last value per control, so a test can ask for the end state; only Invalidate is
// counted. Questions are answered at once, and WaitPumping returns without evaluating its
// condition.
class RecordingView final : public View {
 public:
  void SetTitle(const std::u16string&) override {}
  void SetText(int control, const std::u16string& text) override { texts[control] = text; }
  void Show(int control, bool shown) override { this->shown[control] = shown; }
  void Enable(int, bool) override {}
  void SetRightToLeft(int control, bool rtl) override { right_to_left[control] = rtl; }
  void SetCentred(int, bool) override {}
  void SetProgress(int, int) override {}
  Rect ControlRect(int control) const override {
    const auto found = rects.find(control);
    // A control without a recorded rectangle gives a default Rect; operator[] would insert one and
    // cannot be used in a const method.
    return found == rects.end() ? Rect{} : found->second;
  }
  void ResizeControl(int control, int width, int height) override {
    // Only the size changes; left and top stay, as the instruction test relies on.
    rects[control].width = width;
    rects[control].height = height;
  }
  void ResizeClient(int width, int height) override { client = {0, 0, width, height}; }
  void Invalidate() override { ++invalidations; }
  int AskYesNo(const std::u16string&, const std::u16string&, const std::u16string&,
               const std::u16string&, bool) override {
    return kAnswerNo;
  }
  int ShowOk(const std::u16string&, const std::u16string&, const std::u16string&, bool) override {
    return kAnswerOk;
  }
  void Close(int) override {}
  void ShowWindow(bool) override {}
  void EnableWindow(bool) override {}
  void SetChecked(int, bool) override {}
  void PostCommand(int) override {}
  void WaitPumping(const std::function<bool()>&) override {}
  void DismissQuestions() override {}

  std::map<int, std::u16string> texts;
  std::map<int, bool> shown;
  std::map<int, bool> right_to_left;
  std::map<int, Rect> rects;
  Rect client;
  int invalidations = 0;
};

constexpr int kBox = 216;
constexpr int kInstruction = 223;
constexpr int kCaption = 241;
constexpr int kAbort = 226;

// A small dialog in the shape of the two-scan capture dialog.
class TestDialog final : public DialogBase {
 public:
  TestDialog(View& view, const PictureDecoder& decoder, const std::filesystem::path& host)
      : DialogBase(view, decoder, host) {
    // Five frames, 0 to 4; the file name takes the frame number as three digits. The final true
    // lets the control take the picture's size, which the instruction test checks.
    SetInstructionSetup({kInstruction, 5, "\\img\\ScanInstruction_%03d.jpg", true});
    // Left 174 plus width 53 and top 312 plus height 23 put the far corner at (227, 335), the
    // numbers used by the hit test.
    buttons_.push_back({kAbort, {174, 312, 53, 23}, false, false});
  }
  // The order of the Add calls is the order of the steps. current_frame() is -1 when no valid
  // frame is set and must be checked before it becomes an index.
  PaintPlan BuildPaintPlan() const override {
    std::lock_guard lock(m_csImage);
    PaintPlan plan;
    AddImageBox(plan, box, kBox, no_finger);
    AddPicture(plan, button_pictures[0], kAbort);
    if (current_frame() >= 0) {
      AddPicture(plan, instruction_pictures_[static_cast<size_t>(current_frame())], kInstruction);
    }
    AddPicture(plan, captions[0], kCaption);
    return plan;
  }
  bool LoadAbort() {
    return LoadButtonPicture("\\img\\CaptureButton_Abort.jpg", button_pictures, 0, buttons_[0]);
  }
  bool LoadCaption(size_t index) {
    return LoadCaptionPicture("\\img\\Caption_scan1.jpg", captions, index, kCaption);
  }
  // Takes the same lock as BuildPaintPlan, which reads `box`.
  void SetImage(const com::VARIANT& image, com::LONG width, com::LONG height) {
    std::lock_guard lock(m_csImage);
    box.Set(image, width, height);
  }
  using DialogBase::LoadPictureFile;

  ImageBox box;
  std::shared_ptr<const Picture> no_finger;
  PictureSlots button_pictures{1};
  PictureSlots captions{2};
};

class DialogBaseTest : public ::testing::Test {
 protected:
  void WritePicture(const std::string& language, const std::string& name, int w, int h) {
    folder_.Write(language + "/img", PictureFile(w, h), name);
  }

  MessagesFolder folder_;
  RecordingView view_;
  FakeDecoder decoder_;
};

TEST_F(DialogBaseTest, ResourcePaths) {
  folder_.Write("en/img", "x", "a.jpg");
  folder_.Write("", "x", "root.jpg");
  const std::filesystem::path res = folder_.path() / "res";
  // "EN" finds the folder "en" because the language is lower-cased, and the leading backslash is
  // dropped, so the name cannot replace the folder.
  const struct {
    const char* language;
    std::string relative;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"EN", "\\img\\a.jpg", res / "en" / "img" / "a.jpg"},
      {"en", "\\img\\missing.jpg", res / "en" / "img" / "missing.jpg"},  // the file may be absent
      {"", "\\root.jpg", res / "root.jpg"},
      {"de", "\\img\\a.jpg", std::nullopt},  // no language folder
      {"../en", "\\img\\a.jpg", std::nullopt},
      {"en", "\\..\\..\\secret", std::nullopt},
      {"en", "\\" + std::string(300, 'x'), std::nullopt},  // longer than 259
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildResourcePath(folder_.path(), c.language, c.relative), c.expected)
        << c.language << " " << c.relative;
  }
}

TEST_F(DialogBaseTest, InstructionPictureHidesTheTextAndAMissingOneShowsIt) {
  WritePicture("en", "ScanInstruction_000.jpg", 120, 90);
  TestDialog dialog(view_, decoder_, folder_.path());
  dialog.SetLanguage("EN");
  // A corner other than 0 shows that only the size follows the picture: 250 by 140 becomes 120 by
  // 90.
  view_.rects[kInstruction] = {7, 168, 250, 140};

  dialog.SetInstruction(u"Place your finger", 0);
  EXPECT_EQ(dialog.current_frame(), 0);
  EXPECT_EQ(view_.texts[kInstruction], u"");
  EXPECT_FALSE(view_.shown[kInstruction]);
  const Rect placed = view_.rects[kInstruction];
  EXPECT_EQ(placed.left, 7);  // keeps its corner, takes the picture's size
  EXPECT_EQ(placed.width, 120);
  EXPECT_EQ(placed.height, 90);
  EXPECT_FALSE(view_.right_to_left[kInstruction]);

  dialog.SetInstruction(u"Again", 1);  // no file for frame 1
  // The frame becomes current even without a picture; the text stands in for it.
  EXPECT_EQ(dialog.current_frame(), 1);
  EXPECT_EQ(view_.texts[kInstruction], u"Again");
  EXPECT_TRUE(view_.shown[kInstruction]);

  // Frame 5 is one past the last of five. It sets the current frame to -1, so the plan has no
  // instruction step although frame 0 was loaded earlier.
  dialog.SetInstruction(u"Out of range", 5);
  EXPECT_EQ(dialog.current_frame(), -1);
  EXPECT_TRUE(view_.shown[kInstruction]);
  const PaintPlan plan = dialog.BuildPaintPlan();
  for (const DrawStep& step : plan) EXPECT_NE(step.control, kInstruction);
}

TEST_F(DialogBaseTest, WithoutTheLanguageFolderEveryLoadFails) {
  WritePicture("en", "ScanInstruction_000.jpg", 10, 10);
  WritePicture("en", "CaptureButton_Abort.jpg", 10, 10);
  TestDialog dialog(view_, decoder_, folder_.path());
  // No folder exists for "ps", a right-to-left language, so the text direction and the fallback to
  // text are checked together.
  dialog.SetLanguage("ps");
  dialog.SetInstruction(u"text", 0);
  EXPECT_TRUE(view_.shown[kInstruction]);
  EXPECT_EQ(view_.texts[kInstruction], u"text");
  EXPECT_TRUE(view_.right_to_left[kInstruction]);
  EXPECT_FALSE(dialog.LoadAbort());
  EXPECT_FALSE(dialog.LoadCaption(0));
  // No image, no no_finger and empty slots: a null picture adds no step.
  EXPECT_TRUE(dialog.BuildPaintPlan().empty());
  EXPECT_GT(view_.invalidations, 0);
}

TEST_F(DialogBaseTest, BadOrOversizedPictureFilesLeaveTheSlotEmpty) {
  folder_.Write("en/img", "not a picture", "junk.jpg");
  folder_.Write("en/img", std::string(kMaxPictureFileBytes + 1, 'P'), "huge.jpg");
  WritePicture("en", "good.jpg", 3, 4);
  TestDialog dialog(view_, decoder_, folder_.path());
  dialog.SetLanguage("en");
  std::shared_ptr<const Picture> slot;
  EXPECT_TRUE(dialog.LoadPictureFile("\\img\\good.jpg", slot));
  ASSERT_NE(slot, nullptr);
  // A failed load empties the slot it was asked to fill.
  EXPECT_FALSE(dialog.LoadPictureFile("\\img\\junk.jpg", slot));
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(dialog.LoadPictureFile("\\img\\huge.jpg", slot));
  // This name resolves to the img folder itself, which is no file to read.
  EXPECT_FALSE(dialog.LoadPictureFile("\\img\\", slot));
}

TEST_F(DialogBaseTest, PictureButtonHitsIncludeTheEdgesOnlyWhileShown) {
  WritePicture("en", "CaptureButton_Abort.jpg", 53, 23);
  TestDialog dialog(view_, decoder_, folder_.path());
  dialog.SetLanguage("en");
  // x goes into the low 16 bits and y into the high 16, so (180, 320) becomes 320 × 65536 + 180 =
  // 20971700.
  auto packed = [](uint32_t x, uint32_t y) { return (y << 16) | (x & 0xFFFF); };
  EXPECT_FALSE(dialog.HitButton(packed(180, 320)));  // picture not shown yet
  ASSERT_TRUE(dialog.LoadAbort());
  EXPECT_FALSE(view_.shown[kAbort]);
  EXPECT_EQ(view_.rects[kAbort].width, 54);  // a button one pixel wider
  // The far edges count as hits: x runs from 174 to 227 and y from 312 to 335. The control is now
  // 54 wide, yet 228 misses, so hits use the button's own rectangle.
  const struct {
    uint32_t x, y;
    bool hit;
  } cases[] = {
      {174, 312, true},
      {227, 335, true},
      {200, 320, true},  // corners are inside
      {173, 320, false},
      {228, 320, false},
      {200, 311, false},
      {200, 336, false},
      {0xFFFF, 320, false},  // negative x as the platform packs it reads as
                             // 65535
      {200, 0xFFFF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog.HitButton(packed(c.x, c.y)).has_value(), c.hit) << c.x << "," << c.y;
  }
}

// Builds a byte array counting up from `first`, so Bytes(6, 10) holds 10 to 15. The caller owns it
// and has to clear it.
com::VARIANT Bytes(size_t count, uint8_t first = 0) {
  com::VARIANT value;
  com::VariantInit(&value);
  value.vt = com::VT_ARRAY | com::VT_UI1;
  value.parray = com::SafeArrayCreateVector(com::VT_UI1, 0, static_cast<uint32_t>(count));
  auto* data = static_cast<uint8_t*>(value.parray->pvData);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(first + i);
  return value;
}

TEST_F(DialogBaseTest, ImagesThatCannotBeReadWholeCountAsAbsent) {
  com::VARIANT six = Bytes(6);
  com::VARIANT wrong_type = Bytes(6);
  // Only the type tag changes; the array is still one of bytes. The tag is put back before
  // VariantClear so that the VARIANT is released as what it is.
  wrong_type.vt = com::VT_ARRAY | com::VT_I4;  // not bytes
  com::VARIANT text;
  com::VariantInit(&text);
  text.vt = com::VT_BSTR;
  text.bstrVal = com::SysAllocString(u"abcdef");
  com::VARIANT empty;
  com::VariantInit(&empty);
  // Six bytes are just enough for 3 × 2, more than enough for 2 × 2 and too few for 4 × 2, which
  // needs 8.
  const struct {
    const com::VARIANT* image;
    com::LONG width, height;
    bool present;
  } cases[] = {
      {&six, 3, 2, true},
      {&six, 2, 2, true},  // more bytes than needed is fine
      {&six, 4, 2, false},
      {&six, 0, 2, false},
      {&six, 3, -2, false},
      {&six, 65536, 65537, false},  // w*h overflows 32 bits to a small number
      {&six, INT32_MAX, INT32_MAX, false},
      {&wrong_type, 3, 2, false},
      {&text, 3, 2, false},
      {&empty, 3, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadGrayImage(*c.image, c.width, c.height).has_value(), c.present)
        << c.width << "x" << c.height;
  }
  wrong_type.vt = com::VT_ARRAY | com::VT_UI1;
  for (com::VARIANT* v : {&six, &wrong_type, &text}) com::VariantClear(v);
}

TEST_F(DialogBaseTest, PaintPlanDrawsTheImageOrTheNoFingerPictureInOrder) {
  WritePicture("en", "CaptureButton_Abort.jpg", 53, 23);
  WritePicture("en", "Caption_scan1.jpg", 40, 12);
  WritePicture("en", "ScanInstruction_000.jpg", 100, 50);
  TestDialog dialog(view_, decoder_, folder_.path());
  dialog.SetLanguage("en");
  view_.rects[kBox] = {14, 7, 113, 129};
  dialog.no_finger = std::make_shared<FakePicture>(5, 5);
  ASSERT_TRUE(dialog.LoadAbort());
  ASSERT_TRUE(dialog.LoadCaption(0));
  // There are two caption slots, 0 and 1, so index 2 has to fail instead of writing past them.
  EXPECT_FALSE(dialog.LoadCaption(2));  // no such slot
  dialog.SetInstruction(u"x", 0);

  PaintPlan plan = dialog.BuildPaintPlan();
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].control, kBox);
  EXPECT_EQ(plan[0].picture, dialog.no_finger);
  EXPECT_EQ(plan[1].control, kAbort);
  EXPECT_EQ(plan[2].control, kInstruction);
  EXPECT_EQ(plan[3].control, kCaption);

  com::VARIANT image = Bytes(6, 10);
  dialog.SetImage(image, 3, 2);
  com::VariantClear(&image);  // the box kept its own copy
  plan = dialog.BuildPaintPlan();
  ASSERT_EQ(plan[0].kind, DrawStep::Kind::kGrayImage);
  EXPECT_EQ(plan[0].gray.width, 3);
  EXPECT_EQ(plan[0].gray.height, 2);
  EXPECT_EQ(plan[0].gray.pixels, (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));
  // The step takes the control's rectangle from the view: 113 is the width of the box, not the
  // image's 3.
  EXPECT_EQ(plan[0].rect.width, 113);

  // Width 0: not drawn; the no-finger picture stands in.
  com::VARIANT again = Bytes(6);
  dialog.SetImage(again, 0, 2);
  com::VariantClear(&again);
  plan = dialog.BuildPaintPlan();
  EXPECT_EQ(plan[0].kind, DrawStep::Kind::kPicture);
  dialog.no_finger = nullptr;
  // With neither an image nor a no-finger picture the box step drops out, leaving button,
  // instruction and caption.
  EXPECT_EQ(dialog.BuildPaintPlan().size(), 3u);
}

}  // namespace
}  // namespace enroll_ui
