// The wx side drawn for real (under a private X server): paint plans into a
// bitmap, probed at a few points with a tolerance for scaling and JPEG.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/mstream.h>
#include <wx/stattext.h>
#include <wx/wfstream.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "enroll_ui/dialogs/dialog_base.h"
#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/translate/tests/messages_folder.h"
#include "enroll_ui/wx/event_pump.h"
#include "enroll_ui/wx/paint_runner.h"
#include "enroll_ui/wx/wx_dialog_host.h"
#include "enroll_ui/wx/wx_dialog_view.h"
#include "enroll_ui/wx/wx_gui.h"
#include "enroll_ui/wx/wx_picture.h"
#include "platform/com/class_factory.h"
#include "platform/thread.h"

namespace enroll_ui {
namespace {

// A machine without a display skips these tests instead of failing them: GTEST_SKIP in SetUp keeps
// the test body from running. DISPLAY is looked at first, so without it wx is not started at all.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !EnsureWxStarted()) {
      GTEST_SKIP() << "no display: run under xvfb-run to draw the dialogs";
    }
  }
};

// Paints the plan into a bitmap first filled with red, and reads it back.
wxImage PaintToImage(const PaintPlan& plan, int width, int height) {
  wxBitmap bitmap(width, height, 24);
  {
    // The inner block ends the memory DC before the bitmap is converted, since wx wants a bitmap
    // released from its DC before it is read elsewhere.
    wxMemoryDC dc(bitmap);
    // Red marks what the plan left alone: a pixel that reads back as 255,0,0 was not painted.
    dc.SetBackground(*wxRED_BRUSH);
    dc.Clear();
    RunPaintPlan(dc, plan);
  }
  return bitmap.ConvertToImage();
}

// Each channel is compared by itself. With the default tolerance an expected 200 accepts 176 to
// 224, still far from the red of an unpainted pixel. The coordinates in the message tell which
// probe failed.
void ExpectColour(const wxImage& image, int x, int y, int r, int g, int b, int tolerance = 24) {
  EXPECT_NEAR(image.GetRed(x, y), r, tolerance) << x << "," << y;
  EXPECT_NEAR(image.GetGreen(x, y), g, tolerance) << x << "," << y;
  EXPECT_NEAR(image.GetBlue(x, y), b, tolerance) << x << "," << y;
}

// One flat colour keeps every probe predictable after scaling. The string gets its full length
// first because CopyTo writes into memory that must already be there.
std::string Jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  wxImage image(width, height);
  image.SetRGB(wxRect(0, 0, width, height), r, g, b);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_JPEG));
  std::string bytes(out.GetLength(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// wx runs on one thread; a dialog method arriving on another must not
// touch it (the server then answers that no dialog could be shown).
TEST_F(GuiTest, WxIsOnlyUsableFromTheThreadItRunsOn) {
  EXPECT_TRUE(EnsureWxStarted());
  // Starts as true, so the check below passes only if the call on the other thread really returned
  // false. The join makes reading it here free of a race.
  bool elsewhere = true;
  std::thread other([&] { elsewhere = EnsureWxStarted(); });
  other.join();
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(EnsureWxStarted());
}

TEST_F(GuiTest, GrayImageIsStretchedGrayAndUpright) {
  // Top row black, bottom row white: a flipped copy would swap them.
  DrawStep step;
  step.kind = DrawStep::Kind::kGrayImage;
  step.rect = {10, 10, 80, 80};
  // Width, height, then the pixels row by row. Stretched to 80x80 at (10,10), each source pixel
  // covers 40x40: the black row fills y 10 to 49 and the white one y 50 to 89, so the probes at y
  // 20 and 80 lie well inside their rows.
  step.gray = {2, 2, {0, 0, 255, 255}};
  const wxImage image = PaintToImage({step}, 100, 100);
  ExpectColour(image, 50, 20, 0, 0, 0);
  ExpectColour(image, 50, 80, 255, 255, 255);
  ExpectColour(image, 5, 5, 255, 0, 0);  // outside the rectangle: untouched

  // A single pixel has no neighbour to blend with and no JPEG loss, so the tolerance can be as
  // tight as 4.
  step.gray = {1, 1, {0x80}};
  ExpectColour(PaintToImage({step}, 100, 100), 50, 50, 0x80, 0x80, 0x80, 4);
}

TEST_F(GuiTest, DecodedJpegPicturesAreDrawnStretched) {
  WxPictureDecoder decoder;
  EXPECT_EQ(decoder.Decode("not a jpeg"), nullptr);
  const auto picture = decoder.Decode(Jpeg(8, 4, 0, 200, 0));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width(), 8);
  DrawStep step;
  // Unstretched, the 8x4 picture would end long before (30,30); green there shows the scaling, and
  // (70,70) lies outside the rectangle.
  step.rect = {0, 0, 60, 60};
  step.picture = picture;
  const wxImage image = PaintToImage({step}, 80, 80);
  ExpectColour(image, 30, 30, 0, 200, 0);
  ExpectColour(image, 70, 70, 255, 0, 0);
}

constexpr int kBox = 216;
constexpr int kInstruction = 223;

// The least a DialogBase needs for this test: one image box with a fallback picture, and one
// instruction that is either a picture or text.
class SmallDialog final : public DialogBase {
 public:
  SmallDialog(View& view, const PictureDecoder& decoder, const std::filesystem::path& host)
      : DialogBase(view, decoder, host) {
    // The number of the instruction fills %03d: instruction 0 looks for ScanInstruction_000.jpg,
    // the file the test writes.
    SetInstructionSetup({kInstruction, 1, "\\img\\ScanInstruction_%03d.jpg", true});
  }
  PaintPlan BuildPaintPlan() const override {
    // Held until the plan is complete, so both parts are collected under the same lock.
    std::lock_guard lock(m_csImage);
    PaintPlan plan;
    AddImageBox(plan, box, kBox, no_finger);
    // A negative frame means there is no instruction picture to paint, and the control's text is
    // left to show.
    if (current_frame() >= 0) AddPicture(plan, instruction_pictures_[0], kInstruction);
    return plan;
  }
  ImageBox box;
  std::shared_ptr<const Picture> no_finger;
};

TEST_F(GuiTest, DialogShowsNoFingerPictureAndInstructionPictureInPlaceOfText) {
  testing::MessagesFolder folder;
  folder.Write("en/img", Jpeg(40, 20, 0, 0, 220), "ScanInstruction_000.jpg");
  folder.Write("en/img", Jpeg(10, 10, 0, 200, 0), "ScanUI_NoFinger.jpg");

  wxDialog dialog(nullptr, wxID_ANY, "test", wxDefaultPosition, wxSize(300, 300));
  WxDialogView view(dialog);
  const wxRect box_pixels = view.ToPixels(14, 7, 40, 40);
  EXPECT_GT(box_pixels.width, 40);  // dialog units are larger than pixels
  // The controls are children of the dialog, which deletes them; the view is only told their ids.
  auto* box = new wxStaticText(&dialog, kBox, "", wxPoint(10, 10), wxSize(60, 60));
  auto* text = new wxStaticText(&dialog, kInstruction, "", wxPoint(100, 100), wxSize(150, 80));
  view.AddControl(kBox, *box);
  view.AddControl(kInstruction, *text);
  box->Hide();
  wxGauge& gauge = view.AddProgress(214, wxRect(10, 200, 100, 10));
  EXPECT_EQ(gauge.GetRange(), 80);
  // 95 is beyond the gauge's range of 80 and must end up as 80, not be passed on as it is.
  view.SetProgress(214, 95);
  EXPECT_EQ(gauge.GetValue(), 80);

  WxPictureDecoder decoder;
  SmallDialog small(view, decoder, folder.path());
  // The language comes before any picture is loaded, as it picks the folder; "EN" has to find the
  // files under "en".
  small.SetLanguage("EN");
  ASSERT_TRUE(small.LoadPictureFile("\\img\\ScanUI_NoFinger.jpg", small.no_finger));
  small.SetInstruction(u"Place your finger on the sensor.", 0);
  EXPECT_FALSE(text->IsShown());
  EXPECT_EQ(text->GetLabel(), "");
  // The control shrinks from 150x80 to the picture's 40x20 and stays at (100,100). The picture
  // thus covers x 100 to 139 and y 100 to 119: (120,110) is blue, while (200,150), inside the old
  // text area, stays red.
  EXPECT_EQ(text->GetSize(), wxSize(40, 20));

  const wxImage image = PaintToImage(small.BuildPaintPlan(), 300, 300);
  ExpectColour(image, 40, 40, 0, 200, 0);    // no-finger picture in the empty box
  ExpectColour(image, 120, 110, 0, 0, 220);  // instruction picture where the text was
  ExpectColour(image, 200, 150, 255, 0, 0);

  // Right-to-left for "ps".
  small.SetLanguage("PS");
  // Instruction 5 has no picture file, so the text control comes back, now with the direction of
  // the language.
  small.SetInstruction(u"x", 5);
  EXPECT_TRUE(text->IsShown());
  EXPECT_EQ(text->GetLayoutDirection(), wxLayout_RightToLeft);
  small.SetLanguage("en");
  small.SetInstruction(u"x", 5);
  EXPECT_EQ(text->GetLayoutDirection(), wxLayout_LeftToRight);
}

// A worker's window calls reach the dialog's thread while it waits
// pumping events; a question is answered there and the worker gets it.
TEST_F(GuiTest, WorkerCallsRunOnTheDialogThread) {
  wxDialog dialog(nullptr, wxID_ANY, "test");
  WxDialogView view(dialog);
  auto* text = new wxStaticText(&dialog, kInstruction, "before");
  view.AddControl(kInstruction, *text);
  wxGauge& gauge = view.AddProgress(214, wxRect(0, 0, 50, 10));

  std::atomic<bool> finished{false};
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&](std::stop_token) {
    view.SetText(kInstruction, u"from the worker");
    view.SetProgress(214, 40);
    view.Show(kInstruction, false);
    finished = true;
  }));
  // The flag alone would not do: the worker may be done before its last call has taken effect on
  // the window, so the hidden text is awaited too. Pumping comes before Join, because the worker's
  // calls need this thread to handle events.
  EXPECT_TRUE(WaitPumpingEvents(platform::SystemClock(), 5000,
                                [&] { return finished.load() && !text->IsShown(); }));
  worker.Join();
  EXPECT_EQ(text->GetLabel(), "from the worker");
  EXPECT_EQ(gauge.GetValue(), 40);

  // Without a condition the wait lasts its time and says so.
  EXPECT_TRUE(WaitPumpingEvents(platform::SystemClock(), 1));
}

TEST_F(GuiTest, InstructionFontIsVerdanaOrSans) {
  const wxFont font = MakeInstructionFont();
  ASSERT_TRUE(font.IsOk());
  // Where Verdana is not installed another face is accepted, as long as it is a sans-serif one.
  if (font.GetFaceName() != "Verdana") {
    EXPECT_EQ(font.GetFamily(), wxFONTFAMILY_SWISS);
  }
}

TEST_F(GuiTest, OnceWxRunsTheServerLibraryStaysLoaded) {
  PlexwinModule module;
  WxDialogHost host(module);
  module.SetDialogHost(&host);
  EXPECT_EQ(module.CanUnloadNow(), platform::com::S_OK);
  int runs = 0;
  // Stands in for the real dialog, so no window opens; the count and the width written through the
  // arguments show that it ran.
  host.SetCaptureSingleRunner([&](CEnrollUIServer&, const CaptureSingleArguments& a) {
    ++runs;
    *a.width = 7;
    return kDialogOk;
  });
  CaptureSingleArguments arguments;
  LONG width = 0;
  arguments.width = &width;
  void* factory = nullptr;
  ASSERT_EQ((platform::com::ClassFactory<CEnrollUIServer, PlexwinModule>::Serve(
                module, platform::com::IID_IClassFactory, &factory)),
            platform::com::S_OK);
  void* object = nullptr;
  ASSERT_EQ(static_cast<platform::com::IClassFactory*>(factory)->CreateInstance(
                nullptr, kIidPlexwinServer, &object),
            platform::com::S_OK);
  static_cast<platform::com::IClassFactory*>(factory)->Release();
  // The void pointer holds a PlexwinServer, so it is cast to that first and only then down to the
  // class; a direct cast could give a wrong address if the bases are laid out at different
  // offsets.
  auto* server = static_cast<CEnrollUIServer*>(static_cast<PlexwinServer*>(object));
  // Creating a server does not pin the module yet; running a dialog does.
  EXPECT_FALSE(module.Pinned());
  EXPECT_EQ(host.RunCaptureSingle(*server, arguments), kDialogOk);
  EXPECT_EQ(width, 7);
  EXPECT_EQ(host.RunEnroll(*server, {}), kDialogNotCreated);  // no enrollment dialog yet
  EXPECT_EQ(runs, 1);
  // Released before the last checks, so that S_FALSE comes from the pin and not from an object
  // still alive.
  server->Release();
  EXPECT_TRUE(module.Pinned());
  EXPECT_EQ(module.CanUnloadNow(), platform::com::S_FALSE);
}

}  // namespace
}  // namespace enroll_ui
