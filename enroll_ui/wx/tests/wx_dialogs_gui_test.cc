// The four dialogs on wx under a private X server, through the server's
// COM methods: a robot on a timer plays the user inside the modal loops
// (buttons, Escape, Enter, answers to questions) and a watchdog ends every
// dialog when a test runs too long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/msgdlg.h>
// After msgdlg.h: the generic dialog builds on its base class.
#include <wx/app.h>
#include <wx/generic/msgdlgg.h>
#include <wx/mstream.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "enroll_ui/dialogs/client_capture.h"
#include "enroll_ui/dialogs/dlg_enroll2.h"
#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/testing/scripted_client.h"
#include "enroll_ui/translate/tests/messages_folder.h"
#include "enroll_ui/wx/paint_runner.h"
#include "enroll_ui/wx/standin_pictures.h"
#include "enroll_ui/wx/wx_dialogs.h"
#include "enroll_ui/wx/wx_gui.h"
#include "enroll_ui/wx/wx_picture.h"
#include "enroll_ui/wx/wx_template_dialog.h"
#include "platform/com/class_factory.h"
#include "platform/testing/fake_clock.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;
using testing::ClientCall;
using testing::ScriptedClient;
using Kind = ClientCall::Kind;

constexpr auto kWatchdog = std::chrono::seconds(30);

std::string Jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  wxImage image(width, height);
  image.SetRGB(wxRect(0, 0, width, height), r, g, b);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_JPEG));
  std::string bytes(out.GetLength(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// The shown dialog with this title (a template dialog), or null.
WxTemplateDialog* FindDialog(const wxString& title) {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<WxTemplateDialog*>(window);
    if (dialog != nullptr && dialog->IsShown() && dialog->GetTitle() == title) return dialog;
  }
  return nullptr;
}

wxGenericMessageDialog* FindMessageBox() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* box = dynamic_cast<wxGenericMessageDialog*>(window);
    if (box != nullptr && box->IsModal()) return box;
  }
  return nullptr;
}

void Press(wxWindow* dialog, int id) {
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(dialog);
  dialog->ProcessWindowEvent(event);
}

void Key(wxWindow* dialog, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  dialog->ProcessWindowEvent(event);
}

// Plays the user: each step runs once its condition holds, in order.
class Robot final : public wxTimer {
 public:
  using Step = std::pair<std::function<bool()>, std::function<void()>>;
  explicit Robot(std::vector<Step> steps, ScriptedClient& client)
      : steps_(std::move(steps)),
        client_(client),
        deadline_(std::chrono::steady_clock::now() + kWatchdog) {
    Start(20);
  }
  void Notify() override {
    // The action runs after this tick: it may open a modal loop, and a
    // timer's tick is not run again while it has not returned.
    if (!acting_ && next_ < steps_.size() && steps_[next_].first()) {
      acting_ = true;
      wxTheApp->CallAfter([this] {
        // The next step may come while this one is still in a modal loop.
        const size_t step = next_++;
        acting_ = false;
        steps_[step].second();
      });
    }
    if (std::chrono::steady_clock::now() > deadline_ && !timed_out_) {
      timed_out_ = true;
      client_.StopCapture();
      for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
          dialog->EndModal(wxID_CANCEL);
        }
      }
    }
  }
  bool Finished() const { return next_ == steps_.size() && !timed_out_; }

 private:
  std::vector<Step> steps_;
  ScriptedClient& client_;
  size_t next_ = 0;
  bool acting_ = false;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

class DialogsGuiTest : public ::testing::Test {
 protected:
  DialogsGuiTest() : translator_(folder_.path()) {}
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !EnsureWxStarted()) {
      GTEST_SKIP() << "no display: run under xvfb-run to show the dialogs";
    }
    // A failed wx assertion fails the test instead of opening a dialog
    // that nobody answers.
    wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond,
                          const wxString& message) {
      ADD_FAILURE_AT(file.utf8_str(), line) << cond.utf8_str() << " " << message.utf8_str();
    });
    InstallWxDialogs(host_, {translator_, clock_, decoder_, folder_.path()});
    module_.SetDialogHost(&host_);
    void* factory = nullptr;
    ASSERT_EQ((com::ClassFactory<CEnrollUIServer, PlexwinModule>::Serve(
                  module_, com::IID_IClassFactory, &factory)),
              com::S_OK);
    void* object = nullptr;
    ASSERT_EQ(static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, kIidPlexwinServer,
                                                                        &object),
              com::S_OK);
    static_cast<com::IClassFactory*>(factory)->Release();
    server_ = static_cast<CEnrollUIServer*>(static_cast<PlexwinServer*>(object));
    ASSERT_EQ(server_->SetStartCapture(&client_), com::S_OK);
  }
  void TearDown() override {
    if (server_ != nullptr) server_->Release();
    module_.SetDialogHost(nullptr);
  }
  void WritePicture(const std::string& name, int width, int height, unsigned char grey) {
    folder_.Write("en/img", Jpeg(width, height, grey, grey, grey), name);
  }

  testing::MessagesFolder folder_;
  CMessageTranslator translator_;
  platform::FakeClock clock_;
  WxPictureDecoder decoder_;
  PlexwinModule module_;
  WxDialogHost host_{module_};
  ScriptedClient client_;
  CEnrollUIServer* server_ = nullptr;
};

TEST_F(DialogsGuiTest, CaptureSingleEndsWithEscapeDuringTheCapture) {
  client_.Add({{.block_until_stop = true}});
  VARIANT image;
  com::VariantInit(&image);
  LONG width = -5;
  LONG height = -6;
  std::optional<bool> centred;
  Robot robot({{[&] { return client_.Blocked() && FindDialog("Capture(single) Dialog"); },
                [&] {
                  // The instruction text reads from the left once set,
                  // though the template centres it.
                  wxWindow* instruction = FindDialog("Capture(single) Dialog")->FindWindow(223);
                  if (instruction != nullptr) {
                    centred = (instruction->GetWindowStyleFlag() & wxALIGN_CENTRE_HORIZONTAL) != 0;
                  }
                  Key(FindDialog("Capture(single) Dialog"), WXK_ESCAPE);
                }}},
              client_);
  EXPECT_EQ(server_->CaptureSingleUI(50, &image, &width, &height, nullptr, nullptr), com::S_FALSE);
  EXPECT_TRUE(robot.Finished());
  EXPECT_EQ(centred, std::optional<bool>(false));
  const auto stops = client_.Calls(Kind::kStopCapture);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].thread, std::this_thread::get_id());
  EXPECT_EQ(image.vt, com::VT_EMPTY);
  EXPECT_EQ(width, -5);
  EXPECT_EQ(height, -6);
}

// The worker's timeout question is shown on the dialog's thread while the
// dialog runs; Yes captures again, and the accepted image comes back.
TEST_F(DialogsGuiTest, CaptureSingleAsksFromItsWorkerAndReturnsTheImage) {
  WritePicture("CaptureSingleUI_NoFinger.jpg", 16, 16, 0x30);
  WritePicture("CaptureSingleInstruction_000.jpg", 40, 20, 0x60);
  client_.Add({{.result = 1}, {.width = 6, .height = 5, .q2001 = 90}});
  VARIANT image;
  com::VariantInit(&image);
  LONG width = 0;
  LONG height = 0;
  wxString asked;
  Robot robot({{[&] { return FindMessageBox() != nullptr; },
                [&] {
                  asked = FindMessageBox()->GetMessage();
                  FindMessageBox()->EndModal(wxID_YES);
                }}},
              client_);
  const std::u16string language = u"en";
  com::BSTR bstr_language = com::SysAllocString(language);
  EXPECT_EQ(server_->CaptureSingleUI(50, &image, &width, &height, nullptr, bstr_language),
            com::S_OK);
  com::SysFreeString(bstr_language);
  EXPECT_TRUE(robot.Finished());
  EXPECT_EQ(asked, "Capture timeout!\nDo you want to capture again?");
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 5);
  EXPECT_EQ(com::SafeArrayElementCount(com::ByteArrayOf(image)), 30u);
  EXPECT_EQ(com::VariantClear(&image), com::S_OK);
}

TEST_F(DialogsGuiTest, VerifyAbortsThenCancels) {
  for (const char* name : {"VerifyUI_NoFinger.jpg", "VerifyInstruction_000.jpg"}) {
    WritePicture(name, 20, 20, 0x40);
  }
  client_.Add({{.block_until_stop = true}});
  std::array<VARIANT, 20> stored;
  for (VARIANT& v : stored) com::VariantInit(&v);
  std::array<LONG, 20> sizes{};
  LONG finger = 77;
  com::BSTR language = com::SysAllocString(u"en");
  Robot robot({{[&] { return client_.Blocked() && FindDialog("Verify Dialog"); },
                [&] { Press(FindDialog("Verify Dialog"), 226); }},
               {[&] {
                  auto* dialog = FindDialog("Verify Dialog");
                  return dialog != nullptr && !client_.Blocked() &&
                         dialog->FindWindow(226)->GetLabel() == "Cancel";
                },
                [&] { Press(FindDialog("Verify Dialog"), 226); }}},
              client_);
  EXPECT_EQ(server_->VerifyUI(0, 2001, stored.data(), sizes.data(), nullptr, language, &finger),
            com::S_OK);
  com::SysFreeString(language);
  EXPECT_TRUE(robot.Finished());
  EXPECT_EQ(finger, 77);
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
}

class EnrollGuiTest : public DialogsGuiTest {
 protected:
  EnrollGuiTest() {
    for (auto* array : {&qv_, &iso_, &images_}) {
      for (VARIANT& v : *array) com::VariantInit(&v);
    }
  }
  ~EnrollGuiTest() override {
    for (auto* array : {&qv_, &iso_, &images_}) {
      for (VARIANT& v : *array) (void)com::VariantClear(&v);
    }
  }
  HRESULT StartUI(const std::u16string& language) {
    com::BSTR bstr = com::SysAllocString(language);
    const HRESULT hr =
        server_->StartUI(40, 2, 2, qv_.data(), qv_sizes_.data(), iso_.data(), iso_sizes_.data(),
                         images_.data(), image_sizes_.data(), nullptr, bstr);
    com::SysFreeString(bstr);
    return hr;
  }
  std::array<VARIANT, 20> qv_, iso_, images_;
  std::array<LONG, 20> qv_sizes_{}, iso_sizes_{}, image_sizes_{};
};

// What the screen shows of `window` (decorations left out); saved as a PNG
// file under $ENROLL_UI_SHOTS when that is set, for a person to look at.
void SaveShot(wxWindow* window, const std::string& name) {
  const char* folder = std::getenv("ENROLL_UI_SHOTS");
  if (folder == nullptr) return;
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
  // The shot is for the eye only: give the window time to be mapped and
  // painted (no assertion depends on it).
  window->Raise();
  window->Refresh();
  for (int i = 0; i < 25; ++i) {
    window->Update();
    wxTheApp->Yield(true);
    wxMilliSleep(20);
  }
  const wxRect rect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
  wxBitmap bitmap(rect.width, rect.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC dc(bitmap);
    dc.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  EXPECT_TRUE(bitmap.ConvertToImage().SaveFile(
      wxString::FromUTF8((std::filesystem::path(folder) / (name + ".png")).string()),
      wxBITMAP_TYPE_PNG));
}

bool Near(const wxImage& image, wxPoint at, const wxColour& colour, int tolerance) {
  return std::abs(image.GetRed(at.x, at.y) - colour.Red()) <= tolerance &&
         std::abs(image.GetGreen(at.x, at.y) - colour.Green()) <= tolerance &&
         std::abs(image.GetBlue(at.x, at.y) - colour.Blue()) <= tolerance;
}

// The stand-in pictures read without text: each finger box sits on a
// finger tip of the hand outlines, the buttons' places stay plain, and the
// dialogs show them (screenshots when ENROLL_UI_SHOTS is set).
TEST_F(EnrollGuiTest, StandInPicturesPutTheFingerBoxesOnTheFingerTips) {
  const std::filesystem::path img = folder_.path() / "res" / "en" / "img";
  {
    auto* probe = new WxTemplateDialog(nullptr, EnrollTemplate());
    ASSERT_EQ(WriteStandInPictures(img, *probe), "");
    wxImage background;
    ASSERT_TRUE(background.LoadFile(wxString::FromUTF8((img / "EnrollUI_bg.jpg").string())));
    EXPECT_EQ(background.GetSize(), probe->GetClientSize());
    const wxColour skin(246, 224, 204), plain(238, 242, 246);
    for (const int box : CDlgEnroll2::nChkBoxID) {
      const wxRect rect = probe->FindWindow(box)->GetRect();
      const wxPoint centre = rect.GetPosition() + rect.GetSize() / 2;
      EXPECT_TRUE(Near(background, centre, skin, 24)) << "box " << box << " is not on a finger";
    }
    for (const int button : {202, 229, 239}) {
      const wxRect rect = probe->FindWindow(button)->GetRect().Inflate(4);
      for (int y = rect.GetTop(); y <= rect.GetBottom(); ++y) {
        for (int x = rect.GetLeft(); x <= rect.GetRight(); ++x) {
          ASSERT_TRUE(Near(background, {x, y}, plain, 6))
              << "painted under button " << button << " at " << x << "," << y;
        }
      }
    }
    probe->Destroy();
    // A finger on a sensor: both show.
    wxImage instruction;
    ASSERT_TRUE(instruction.LoadFile(
        wxString::FromUTF8((img / "CaptureSingleInstruction_000.jpg").string())));
    bool finger = false, sensor = false;
    for (int y = 0; y < instruction.GetHeight(); ++y) {
      for (int x = 0; x < instruction.GetWidth(); ++x) {
        finger = finger || Near(instruction, {x, y}, skin, 12);
        sensor = sensor || Near(instruction, {x, y}, wxColour(58, 66, 80), 12);
      }
    }
    EXPECT_TRUE(finger);
    EXPECT_TRUE(sensor);
  }

  Robot robot({{[&] { return FindDialog("Enroll Dialog") != nullptr; },
                [&] {
                  SaveShot(FindDialog("Enroll Dialog"), "enroll_wizard");
                  Key(FindDialog("Enroll Dialog"), WXK_ESCAPE);
                }},
               {[&] { return FindMessageBox() != nullptr; },
                [&] { FindMessageBox()->EndModal(wxID_YES); }}},
              client_);
  EXPECT_EQ(StartUI(u"en"), com::S_OK);
  EXPECT_TRUE(robot.Finished());
}

// The pictures' folder may be named in a shared place: a link planted
// there at the folder, or another user's link at a picture's name in a
// folder of ours, is not written through (the victim's files stay as they
// were), the other pictures are still written, and the first thing refused
// is said.
TEST_F(EnrollGuiTest, StandInPicturesAreNeverWrittenThroughALink) {
  namespace fs = std::filesystem;
  const fs::path victim = folder_.path() / "victim";
  const fs::path shared = folder_.path() / "shared";
  const fs::path own = folder_.path() / "own";
  for (const auto& [folder, rights] : {std::pair{victim, 0700}, {shared, 01777}, {own, 0700}}) {
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(::chmod(folder.c_str(), rights), 0);
  }
  std::ofstream(victim / "private.jpg") << "the victim's picture";
  fs::create_directory_symlink(victim, shared / "img");
  // A link of our own in our folder would be followed: this one is another
  // user's, which needs root to give away.
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::create_symlink(victim / "private.jpg", own / "EnrollUI_bg.jpg");
    ASSERT_EQ(::lchown((own / "EnrollUI_bg.jpg").c_str(), 65534, 65534), 0);
  }

  auto* probe = new WxTemplateDialog(nullptr, EnrollTemplate());
  const std::string through_folder = WriteStandInPictures(shared / "img", *probe);
  const std::string through_file = WriteStandInPictures(own, *probe);
  probe->Destroy();

  EXPECT_EQ(through_folder, "folder " + (shared / "img").string() + " refused: a link");
  if (root) {
    EXPECT_EQ(through_file, own.string() + "/EnrollUI_bg.jpg not written: a link");
  } else {
    std::printf("[ skipped part ] another user's link at a picture's name needs root\n");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  std::ifstream kept(victim / "private.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the victim's picture");
  EXPECT_TRUE(fs::is_regular_file(own / "VerifyUI_NoFinger.jpg"));
}

// The single capture with the stand-ins: the empty glass in the image box,
// the finger on the sensor in the instruction's place. (Shots of two
// dialogs come from two runs: the screen is read once per process.)
TEST_F(EnrollGuiTest, StandInPicturesShowInTheSingleCapture) {
  auto* probe = new WxTemplateDialog(nullptr, EnrollTemplate());
  ASSERT_EQ(WriteStandInPictures(folder_.path() / "res" / "en" / "img", *probe), "");
  probe->Destroy();
  client_.Add({{.block_until_stop = true}});
  VARIANT image;
  com::VariantInit(&image);
  LONG width = 0, height = 0;
  bool text_hidden = false;
  Robot single({{[&] { return client_.Blocked() && FindDialog("Capture(single) Dialog"); },
                 [&] {
                   auto* dialog = FindDialog("Capture(single) Dialog");
                   // The picture stands for the instruction text.
                   text_hidden = !dialog->FindWindow(223)->IsShown();
                   SaveShot(dialog, "capture_single");
                   Key(FindDialog("Capture(single) Dialog"), WXK_ESCAPE);
                 }}},
               client_);
  const std::u16string language = u"en";
  com::BSTR bstr_language = com::SysAllocString(language);
  EXPECT_EQ(server_->CaptureSingleUI(50, &image, &width, &height, nullptr, bstr_language),
            com::S_FALSE);
  com::SysFreeString(bstr_language);
  EXPECT_TRUE(single.Finished());
  EXPECT_TRUE(text_hidden);
}

// A finger's click shows the capture window; its two image boxes show the
// two scans; Escape there stops the capture; Escape in the wizard asks,
// and Yes ends it.
TEST_F(EnrollGuiTest, FingerCaptureWindowShowsBothScansAndEscapeStopsIt) {
  client_.Add({{.width = 4, .height = 4, .gray = 0x20, .q2001 = 60},
               {.width = 4, .height = 4, .gray = 0xE0, .q2001 = 10},
               {.block_until_stop = true}});
  wxImage rendered;
  wxRect box1, box2;
  Robot robot({{[&] { return FindDialog("Enroll Dialog") != nullptr; },
                [&] {
                  auto* wizard = FindDialog("Enroll Dialog");
                  wxCommandEvent click(wxEVT_CHECKBOX, 232);
                  click.SetEventObject(wizard);
                  wizard->ProcessWindowEvent(click);
                }},
               {[&] { return client_.Blocked() && FindDialog("Scan Dialog") != nullptr; },
                [&] {
                  auto* window = FindDialog("Scan Dialog");
                  EXPECT_FALSE(FindDialog("Enroll Dialog")->IsEnabled());
                  const wxSize size = window->GetClientSize();
                  wxBitmap bitmap(size.x, size.y, 24);
                  {
                    wxMemoryDC dc(bitmap);
                    dc.SetBackground(*wxRED_BRUSH);
                    dc.Clear();
                    RunPaintPlan(dc, window->view().CurrentPaintPlan());
                  }
                  rendered = bitmap.ConvertToImage();
                  box1 = window->FindWindow(216)->GetRect();
                  box2 = window->FindWindow(217)->GetRect();
                  Key(window, WXK_ESCAPE);
                }},
               {[&] {
                  auto* wizard = FindDialog("Enroll Dialog");
                  return wizard != nullptr && wizard->IsEnabled() && !FindDialog("Scan Dialog");
                },
                [&] { Key(FindDialog("Enroll Dialog"), WXK_ESCAPE); }},
               {[&] { return FindMessageBox() != nullptr; },
                [&] { FindMessageBox()->EndModal(wxID_YES); }}},
              client_);
  EXPECT_EQ(StartUI(u"en"), com::S_OK);
  EXPECT_TRUE(robot.Finished());
  const auto stops = client_.Calls(Kind::kStopCapture);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(rendered.IsOk());
  const wxPoint c1 = box1.GetPosition() + box1.GetSize() / 2;
  const wxPoint c2 = box2.GetPosition() + box2.GetSize() / 2;
  EXPECT_NEAR(rendered.GetGreen(c1.x, c1.y), 0x20, 8);
  EXPECT_NEAR(rendered.GetRed(c1.x, c1.y), 0x20, 8);
  EXPECT_NEAR(rendered.GetGreen(c2.x, c2.y), 0xE0, 8);
  EXPECT_EQ(qv_sizes_[6], 0);
}

// "ps" reads right to left; Enter ends the wizard without a question.
TEST_F(EnrollGuiTest, PashtoLaysOutRightToLeftAndEnterEnds) {
  folder_.Write("ps", "");  // the language folder exists, without pictures
  wxLayoutDirection direction = wxLayout_Default;
  Robot robot({{[&] { return FindDialog("Enroll Dialog") != nullptr; },
                [&] {
                  auto* wizard = FindDialog("Enroll Dialog");
                  direction = wizard->FindWindow(219)->GetLayoutDirection();
                  Key(wizard, WXK_RETURN);
                }}},
              client_);
  EXPECT_EQ(StartUI(u"ps"), com::S_OK);
  EXPECT_TRUE(robot.Finished());
  EXPECT_EQ(direction, wxLayout_RightToLeft);
}

// With pictures the buttons are drawn, and a left-button release on the
// Cancel picture runs Cancel.
TEST_F(EnrollGuiTest, WithPicturesTheCancelPictureCancels) {
  WritePicture("EnrollUI_bg.jpg", 500, 500, 0xF0);
  for (const char* name : {"EnrollButton_Next.jpg", "EnrollButton_Cancel.jpg",
                           "EnrollButton_Back.jpg", "EnrollButton_Finish.jpg"}) {
    WritePicture(name, 60, 24, 0x50);
  }
  bool cancel_hidden = false;
  Robot robot({{[&] { return FindDialog("Enroll Dialog") != nullptr; },
                [&] {
                  auto* wizard = FindDialog("Enroll Dialog");
                  wxWindow* cancel = wizard->FindWindow(229);
                  cancel_hidden = !cancel->IsShown();
                  const wxRect rect = cancel->GetRect();
                  wxMouseEvent up(wxEVT_LEFT_UP);
                  up.m_x = rect.x + 5;
                  up.m_y = rect.y + 5;
                  wizard->ProcessWindowEvent(up);
                }},
               {[&] { return FindMessageBox() != nullptr; },
                [&] { FindMessageBox()->EndModal(wxID_YES); }}},
              client_);
  EXPECT_EQ(StartUI(u"en"), com::S_OK);
  EXPECT_TRUE(robot.Finished());
  EXPECT_TRUE(cancel_hidden);
}

}  // namespace
}  // namespace enroll_ui
