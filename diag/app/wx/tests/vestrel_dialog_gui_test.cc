// The dialog drawn for real under a private X server: controls and texts,
// button clicks through wx events over the stand-in family, the About box
// and Esc.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "diag/app/testing/test_family.h"
#include "diag/app/tests/working_folder.h"
#include "diag/app/wx/vestrel_dialog.h"
#include "diag/common/report/diagnosis_envelope.h"
#include "platform/usb/process_usb_host.h"

namespace diag::app {
namespace {

bool StartWx() {
  static const bool started = [] {
    static char name[] = "vestrel_dialog_gui_test";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    // wx owns the instance from here on.
    wxApp::SetInstance(new wxApp);
    return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }();
  return started;
}

class ScriptedPicker : public FilePicker {
 public:
  explicit ScriptedPicker(std::vector<std::string> answer) : answer_(std::move(answer)) {}
  std::vector<std::string> PickFiles(const std::string& /*initial_folder*/) override {
    return answer_;
  }

 private:
  std::vector<std::string> answer_;
};

class VestrelDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !StartWx())
      GTEST_SKIP() << "no display: run under xvfb-run to build the dialog";
    testing::RegisterTestFamily();
    testing::SetTestBench({{.name = "Quillon-DkR400", .serial = "5"}});
  }
  void TearDown() override {
    if (dialog_ != nullptr) dialog_->Destroy();
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
    testing::SetTestBench({});
  }

  VestrelDialog& MakeDialog(std::vector<std::string> picked = {}) {
    dialog_ = new VestrelDialog(nullptr, folder_.Path(),
                                std::make_unique<ScriptedPicker>(std::move(picked)));
    dialog_->Show();
    return *dialog_;
  }
  void Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dialog_->FindWindow(id));
    dialog_->GetEventHandler()->ProcessEvent(click);
  }
  bool ButtonsEnabled() {
    for (int id : {kCreateLogId, kDecryptAllId, kSelectLogFilesId}) {
      if (!dialog_->FindWindow(id)->IsEnabled()) return false;
    }
    return true;
  }
  // Handles events until the buttons are back, which they are once a
  // deciphering run has ended and all it changed shows. The bound only
  // guards a fault.
  bool FinishRun() {
    for (int i = 0; i < 30000 && !ButtonsEnabled(); ++i) {
      wxTheApp->ProcessPendingEvents();
      wxMilliSleep(1);
    }
    wxTheApp->ProcessPendingEvents();
    return ButtonsEnabled();
  }
  wxTextCtrl& LogBox() { return *wxStaticCast(dialog_->FindWindow(kLogBoxId), wxTextCtrl); }
  wxListBox& FileList() { return *wxStaticCast(dialog_->FindWindow(kFileListId), wxListBox); }

  // The real families run too, on an empty simulated bus (never libusb).
  platform::usb::ScopedProcessUsbHost host_{std::make_shared<platform::usb::SimulatedBus>()};
  testing::WorkingFolder folder_;
  VestrelDialog* dialog_ = nullptr;  // wx deletes it after Destroy
};

TEST_F(VestrelDialogTest, ControlsCarryTheirTexts) {
  VestrelDialog& dialog = MakeDialog();
  EXPECT_EQ(dialog.GetTitle(), "Vestrel");
  struct Case {
    int id;
    const char* label;
  } buttons[] = {{kCreateLogId, "Create Log"},
                 {kDecryptAllId, "Decrypt All files"},
                 {kSelectLogFilesId, "Select Log Files"},
                 {kAboutId, "About Vestrel..."}};
  for (const Case& c : buttons) {
    SCOPED_TRACE(c.label);
    wxWindow* button = dialog.FindWindow(c.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), c.label);
  }
  bool caption_found = false;
  for (wxWindow* child : dialog.GetChildren()) {
    if (auto* label = dynamic_cast<wxStaticText*>(child))
      caption_found |= label->GetLabel() == "Extracted file list";
  }
  EXPECT_TRUE(caption_found);
  EXPECT_EQ(dialog.FindWindow(wxID_OK), nullptr) << "no hidden OK button";
  EXPECT_TRUE(LogBox().IsMultiLine());
  EXPECT_FALSE(LogBox().IsEditable());
  EXPECT_EQ(LogBox().GetValue(),
            "Connect a device which you want to make a diagnosis log and click the 'Create Log' "
            "button\n\n");
}

TEST_F(VestrelDialogTest, ButtonsRunTheControllerAndTheLogStaysAtItsEnd) {
  MakeDialog();
  Click(kCreateLogId);
  EXPECT_EQ(LogBox().GetValue(),
            "searching for Velmora Scanner Device . . .\nQuillon-DkR400 Detected\n"
            "=> Log files are generated.\n");
  EXPECT_EQ(LogBox().GetInsertionPoint(), LogBox().GetLastPosition());

  Click(kDecryptAllId);
  ASSERT_TRUE(FinishRun());
  ASSERT_EQ(FileList().GetCount(), 3u);
  EXPECT_EQ(FileList().GetString(0), "Quillon-DkR400_5_dev=> device log file extracted");
  EXPECT_EQ(FileList().GetSelection(), 2) << "the last entry is selected";
  EXPECT_TRUE(LogBox().GetValue().Contains("system of Quillon-DkR400_5"));
  EXPECT_EQ(LogBox().GetInsertionPoint(), LogBox().GetLastPosition());
}

// The deciphering runs off the event loop: the click returns at once with
// the buttons off (no second run can start), and the log and list arrive
// as the loop handles events, whole and in order.
TEST_F(VestrelDialogTest, DecryptAllDeciphersOffTheEventLoop) {
  MakeDialog();
  Click(kCreateLogId);
  // A text record of 64 KiB: its log comes in a thousand chunks.
  std::string text;
  for (int line = 0; text.size() < 64 * 1024; ++line)
    text += "line " + std::to_string(line) + " of a long system text, in many chunks\n";
  const std::vector<uint8_t> sealed =
      report::SealEnvelope(report::DiagnosisFileKind::kSystemInfo,
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::ofstream("Big_1_sys", std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed.data()),
             static_cast<std::streamsize>(sealed.size()));
  Click(kDecryptAllId);
  EXPECT_FALSE(ButtonsEnabled()) << "the click ran the whole run on the event loop";
  ASSERT_TRUE(FinishRun());
  EXPECT_EQ(FileList().GetCount(), 4u);
  EXPECT_EQ(FileList().GetSelection(), 3) << "the last entry is selected";
  const wxString shown = LogBox().GetValue();
  EXPECT_TRUE(shown.Contains("system of Quillon-DkR400_5"));
  EXPECT_TRUE(shown.Contains(wxString::FromUTF8(text))) << "every chunk once, in order";
  EXPECT_EQ(LogBox().GetInsertionPoint(), LogBox().GetLastPosition());
  // A second run after the first: the worker starts again, and the first
  // run's outputs are inputs now (listed as not diagnosis files).
  Click(kDecryptAllId);
  ASSERT_TRUE(FinishRun());
  EXPECT_EQ(FileList().GetCount(), 8u);
}

TEST_F(VestrelDialogTest, SelectLogFilesUsesThePicker) {
  {
    VestrelDialog& first = MakeDialog();
    wxCommandEvent click(wxEVT_BUTTON, kCreateLogId);
    first.GetEventHandler()->ProcessEvent(click);
    first.Destroy();
  }
  MakeDialog({folder_.Path() + "/Quillon-DkR400_5_i"});
  Click(kSelectLogFilesId);
  ASSERT_TRUE(FinishRun());
  ASSERT_EQ(FileList().GetCount(), 1u);
  EXPECT_TRUE(FileList().GetString(0).EndsWith("Quillon-DkR400_5_i=> image file extracted"));
  EXPECT_TRUE(LogBox().GetValue().StartsWith("Connect a device")) << "the log is kept";
}

TEST_F(VestrelDialogTest, AboutOpensAndCloses) {
  VestrelDialog& dialog = MakeDialog();
  wxString seen_title;
  std::vector<wxString> seen_texts;
  dialog.CallAfter([&] {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* about = dynamic_cast<VestrelAboutDialog*>(window);
      if (about == nullptr || !about->IsModal()) continue;
      seen_title = about->GetTitle();
      for (wxWindow* child : about->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child)) seen_texts.push_back(text->GetLabel());
      about->EndModal(wxID_OK);
    }
  });
  dialog.ShowAbout();  // returns once the box is closed
  EXPECT_EQ(seen_title, "About Vestrel");
  ASSERT_FALSE(seen_texts.empty());
  EXPECT_EQ(seen_texts[0], "Vestrel, Version 1.0");
}

TEST_F(VestrelDialogTest, EscapeClosesTheDialog) {
  VestrelDialog& dialog = MakeDialog();
  ASSERT_TRUE(dialog.IsShown());
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  escape.SetEventObject(&dialog);
  dialog.GetEventHandler()->ProcessEvent(escape);
  EXPECT_FALSE(dialog.IsShown());
}

}  // namespace
}  // namespace diag::app
