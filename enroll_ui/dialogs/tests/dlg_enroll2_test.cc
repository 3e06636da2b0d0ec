// The enrollment wizard with its capture window, each on a recording view;
// the test thread is the wizard's thread, captures run on the workers.
#include "enroll_ui/dialogs/dlg_enroll2.h"

#include "enroll_ui/dialogs/tests/controller_fixture.h"

namespace enroll_ui::testing {
namespace {

namespace com = platform::com;

// The wizard writes straight into arrays_ and talks to view_, so both are declared before it and
// outlive it. view_ hands its commands back to the wizard's OnCommand, which closes the loop
// without a real window.
class EnrollTest : public ControllerTest {
 protected:
  void Open(LONG fingers_wanted, std::u16string image_path = u"") {
    EnrollArguments arguments;
    arguments.capture_quality = 40;
    arguments.fingers_wanted = fingers_wanted;
    arguments.templates_wanted = 2;
    arguments.qv_templates = arrays_.qv.data();
    arguments.qv_sizes = arrays_.qv_sizes.data();
    arguments.iso_templates = arrays_.iso.data();
    arguments.iso_sizes = arrays_.iso_sizes.data();
    arguments.images = arrays_.images.data();
    arguments.image_sizes = arrays_.image_sizes.data();
    arguments.image_path = std::move(image_path);
    arguments.language = u"en";
    // The last argument is a factory for the capture window. The wizard owns what it returns, and
    // capture_ stays null until the wizard calls it.
    wizard_ = std::make_unique<CDlgEnroll2>(
        view_, services(), server_, arguments,
        [this](CEnrollUIServer* server) -> std::unique_ptr<CaptureWindow> {
          auto window = std::make_unique<TestCaptureWindow>(services(), server);
          capture_ = window.get();
          return window;
        });
    view_.SetCommandHandler([this](int command) { wizard_->OnCommand(command); });
    wizard_->OnInitDialog();
  }
  void TearDown() override {
    // The wizard goes first, while the view, the arrays and the base fixture's services and client
    // that it refers to still exist.
    wizard_.reset();
    ControllerTest::TearDown();
  }

  // Clicks a finger's box and waits for its capture to end.
  void Click(int finger) {
    // Fingers count from 1 and nChkBoxID from 0, so finger 4 is box 3.
    wizard_->OnCommand(CDlgEnroll2::nChkBoxID[static_cast<size_t>(finger - 1)]);
    // The wait pumps the view because a worker may be blocked on a window call that only this
    // thread can carry out; a plain wait would never end. If no capture started, it returns at
    // once.
    view_.WaitPumping([&] { return !wizard_->WorkerRunning(); });
  }
  // Two matching scans of `finger`.
  void ScriptFinger(int finger) {
    const auto marker = static_cast<uint8_t>(finger);
    // Two entries, because the wizard captures each finger twice. The marker ends up in the
    // scripted templates, which lets a test tell whose scan landed in a slot.
    client_.Add({{.finger = marker}, {.finger = marker}});
  }
  // An empty optional equals neither true nor false, so a comparison with false also demands that
  // a mark was recorded for the box.
  std::optional<bool> BoxChecked(int finger) const {
    return view_.Checked(CDlgEnroll2::nChkBoxID[static_cast<size_t>(finger - 1)]);
  }

  EnrollArrays arrays_;
  FakeView view_;
  std::unique_ptr<CDlgEnroll2> wizard_;
  // Not owned: it points into the wizard's capture window and dangles once wizard_ is reset.
  TestCaptureWindow* capture_ = nullptr;
};

TEST_F(EnrollTest, PrefilledFingerStartsCheckedAndCounts) {
  arrays_.Fill(3);
  Open(1);
  EXPECT_EQ(BoxChecked(3), true);
  EXPECT_EQ(BoxChecked(4), false);
  wizard_->OnNext();  // one of one: finish allowed, no message
  EXPECT_TRUE(view_.questions().empty());
  EXPECT_EQ(view_.Text(CDlgEnroll2::kNextButton), u"Finish");
  wizard_->OnNext();  // Finish ends through IDCANCEL without a question
  ASSERT_TRUE(view_.RunUntilClosed());
  EXPECT_EQ(view_.closed(), IDCANCEL);
  EXPECT_TRUE(view_.questions().empty());
  // Finger 3 owns slots 4 and 5, since 2 * (3 - 1) = 4. Finish closes with IDCANCEL just as a
  // cancel does, but leaves the templates in place.
  EXPECT_EQ(arrays_.qv_sizes[4], 6);
}

TEST_F(EnrollTest, EnrollsAFingerAndFillsTheArraysAtOnce) {
  Open(2, u"/data/user/");
  ScriptFinger(4);
  // The arrays are written before the wizard takes input again.
  bool written_when_enabled = false;
  // The hook looks at the arrays at the very moment input comes back. A check after Click would
  // find them filled in either order and prove nothing about it.
  view_.SetEnableHook([&](bool enabled) {
    if (enabled) written_when_enabled = arrays_.qv_sizes[6] == 6 && arrays_.qv_sizes[7] == 6;
  });
  Click(4);
  EXPECT_TRUE(written_when_enabled);
  EXPECT_EQ(BoxChecked(4), true);
  EXPECT_TRUE(view_.window_enabled());
  const auto calls = client_.Calls(Kind::kStartCapture);
  ASSERT_EQ(calls.size(), 2u);
  // The name is the given path, the finger as two digits and the sample number from 0. Sample 0
  // goes to slot 6 = 2 * (4 - 1) and sample 1 to slot 7.
  EXPECT_EQ(calls[0].file_name, u"/data/user/FP_04_0.bmp");
  EXPECT_EQ(calls[1].file_name, u"/data/user/FP_04_1.bmp");
  // One scan feeds three arrays, each in its own format; the tag tells the formats apart and the
  // marker 4 names the finger.
  for (size_t slot : {6u, 7u}) {
    EXPECT_EQ(EnrollArrays::Bytes(arrays_.qv[slot]), ScriptedTemplate(kOwnFormatTag, 4));
    EXPECT_EQ(EnrollArrays::Bytes(arrays_.iso[slot]), ScriptedTemplate(kIsoTag, 4));
    EXPECT_EQ(EnrollArrays::Bytes(arrays_.images[slot]), ScriptedTemplate(kImageRecordTag, 4));
    EXPECT_EQ(arrays_.iso_sizes[slot], 6);
    EXPECT_EQ(arrays_.image_sizes[slot], 6);
  }
  // Slots of the other fingers must stay untouched, or a caller would take them for enrolled.
  for (size_t slot = 0; slot < 20; ++slot) {
    if (slot != 6 && slot != 7) {
      EXPECT_EQ(arrays_.qv_sizes[slot], 0);
    }
  }
  // The capture window is made once and kept for the next finger.
  CaptureWindow* first = wizard_->capture_window();
  ScriptFinger(5);
  Click(5);
  EXPECT_EQ(wizard_->capture_window(), first);
  EXPECT_EQ(BoxChecked(5), true);
}

// Slots of a type COM-lite does not know are dropped and written afresh:
// a checked finger always has its templates.
TEST_F(EnrollTest, SlotsOfAnUnknownTypeAreWrittenAfresh) {
  for (size_t slot : {6u, 7u}) {
    for (VARIANT* value : {&arrays_.qv[slot], &arrays_.iso[slot], &arrays_.images[slot]}) {
      // Clearing first releases what the slot holds; the type forged below then has no data behind
      // it that could leak.
      EXPECT_EQ(com::VariantClear(value), com::S_OK);
      value->vt = 0x0777;  // no such type
    }
  }
  Open(2);
  ScriptFinger(4);
  Click(4);
  EXPECT_EQ(BoxChecked(4), true);
  for (size_t slot : {6u, 7u}) {
    EXPECT_EQ(EnrollArrays::Bytes(arrays_.qv[slot]), ScriptedTemplate(kOwnFormatTag, 4));
    EXPECT_EQ(EnrollArrays::Bytes(arrays_.iso[slot]), ScriptedTemplate(kIsoTag, 4));
    EXPECT_EQ(EnrollArrays::Bytes(arrays_.images[slot]), ScriptedTemplate(kImageRecordTag, 4));
  }
}

TEST_F(EnrollTest, AThirdFingerBeyondTheLimitGetsTheLimitText) {
  Open(2);
  ScriptFinger(1);
  Click(1);
  ScriptFinger(2);
  Click(2);
  // The limit of two is already reached, so no worker starts and the wait inside Click ends
  // immediately.
  Click(7);
  ASSERT_EQ(view_.questions().size(), 1u);
  EXPECT_EQ(view_.questions()[0].text, u"The number of capture exceeded the predefined limit!");
  EXPECT_EQ(BoxChecked(7), false);
  // Two fingers with two scans each make 4 captures; the refused finger adds none, and its first
  // slot, 2 * (7 - 1) = 12, stays empty.
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 4);
  EXPECT_EQ(arrays_.qv_sizes[12], 0);
}

TEST_F(EnrollTest, ReEnrollingAndAnsweringNoKeepsTheSamples) {
  arrays_.Fill(6);
  Open(2);
  // The answer is queued beforehand because the question is asked and answered inside the
  // OnFingerButton call.
  view_.QueueAnswers({kAnswerNo});
  wizard_->OnFingerButton(6);
  ASSERT_EQ(view_.questions().size(), 1u);
  EXPECT_EQ(view_.questions()[0].text, u"Do you want to get a fingerprint again?");
  EXPECT_EQ(view_.questions()[0].caption, u"Retry");
  EXPECT_EQ(BoxChecked(6), true);
  // Finger 6 owns slots 10 and 11; one is checked in each of two arrays to see that "No" leaves
  // both formats alone.
  EXPECT_EQ(arrays_.qv_sizes[10], 6);
  EXPECT_EQ(EnrollArrays::Bytes(arrays_.iso[11]), ScriptedTemplate(kIsoTag, 6));
  EXPECT_FALSE(wizard_->WorkerRunning());
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 0);

  // Yes clears the finger's slots and captures it again.
  view_.QueueAnswers({kAnswerYes});
  // Marker 9 instead of 6 tells the new scans from the pre-filled ones, which carry the finger's
  // own number.
  client_.Add({{.finger = 9}, {.finger = 9}});
  wizard_->OnFingerButton(6);
  view_.WaitPumping([&] { return !wizard_->WorkerRunning(); });
  EXPECT_EQ(EnrollArrays::Bytes(arrays_.qv[10]), ScriptedTemplate(kOwnFormatTag, 9));
}

TEST_F(EnrollTest, NextWithTooFewFingersShowsTheCounts) {
  Open(2);
  ScriptFinger(1);
  Click(1);
  wizard_->OnNext();
  ASSERT_EQ(view_.questions().size(), 1u);
  EXPECT_EQ(view_.questions()[0].text, u"Not enough number of fingers enrolled!\n (1/2)");
  // After Next the enrolled finger's box stays visible but locked, and boxes of fingers without
  // samples are hidden.
  EXPECT_EQ(view_.Shown(CDlgEnroll2::nChkBoxID[0]), true);
  EXPECT_EQ(view_.Shown(CDlgEnroll2::nChkBoxID[1]), false);
  EXPECT_EQ(view_.Enabled(CDlgEnroll2::nChkBoxID[0]), false);
  EXPECT_EQ(view_.Shown(CDlgEnroll2::kBackButton), true);  // no button pictures
  // Finish stays refused: Next again only asks again.
  wizard_->OnNext();
  // Delivers anything the second OnNext may have posted; without it a wrongly posted close would
  // go unnoticed.
  view_.RunPending();
  EXPECT_FALSE(view_.closed());
  wizard_->OnBack();
  // Back makes the hidden, locked boxes usable again and keeps the marks already earned.
  EXPECT_EQ(view_.Enabled(CDlgEnroll2::nChkBoxID[1]), true);
  EXPECT_EQ(BoxChecked(1), true);
  EXPECT_EQ(view_.Text(CDlgEnroll2::kNextButton), u"Next");
}

TEST_F(EnrollTest, CancelClearsTheTemplatesOnlyOnceConfirmed) {
  arrays_.Fill(2);
  Open(2);
  ScriptFinger(8);
  Click(8);
  view_.QueueAnswers({kAnswerNo});
  wizard_->OnCommand(CDlgEnroll2::kCancelButton);
  view_.RunPending();
  EXPECT_FALSE(view_.closed());
  ASSERT_EQ(view_.questions().size(), 1u);
  EXPECT_EQ(view_.questions()[0].text, u"Do you want to cancel enrollment process?");
  // "No": the pre-filled and the new fingers keep their data.
  EXPECT_EQ(arrays_.qv_sizes[2], 6);
  EXPECT_EQ(arrays_.iso_sizes[15], 6);
  EXPECT_EQ(BoxChecked(2), true);
  // Escape answered No leaves them too.
  view_.QueueAnswers({kAnswerNo});
  wizard_->OnCommand(IDCANCEL);
  EXPECT_EQ(arrays_.qv_sizes[2], 6);

  view_.QueueAnswers({kAnswerYes});
  wizard_->OnCommand(CDlgEnroll2::kCancelButton);
  ASSERT_TRUE(view_.RunUntilClosed());
  EXPECT_EQ(view_.closed(), IDCANCEL);
  // A confirmed cancel empties each slot, including templates that the caller passed in before the
  // wizard opened.
  for (size_t slot = 0; slot < 20; ++slot) {
    EXPECT_EQ(arrays_.qv_sizes[slot], 0);
    EXPECT_EQ(arrays_.qv[slot].vt, com::VT_EMPTY);
    EXPECT_EQ(arrays_.iso_sizes[slot], 0);
  }
  EXPECT_EQ(arrays_.image_sizes[14], 6);  // image records stay
}

TEST_F(EnrollTest, EndingDuringACaptureAbortsItAndWaitsForTheWorker) {
  Open(2);
  client_.Add({{.block_until_stop = true}});
  // Click is no use here: it waits for the capture to end, and this one ends only when it is
  // stopped.
  wizard_->OnCommand(CDlgEnroll2::nChkBoxID[3]);
  // The worker must be inside the client's capture before the wizard shuts down, otherwise there
  // would be nothing to stop and the count below would depend on timing.
  ASSERT_TRUE(client_.WaitUntilBlocked());
  EXPECT_FALSE(view_.window_enabled());
  EXPECT_TRUE(capture_->fake_view().window_shown());
  // Shutdown has to stop the capture before it waits for the worker; the other way round it would
  // wait forever on a scan that blocks until the stop.
  wizard_->Shutdown();
  EXPECT_FALSE(wizard_->WorkerRunning());
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  ExpectThreads(Kind::kStopCapture, true);
  EXPECT_EQ(BoxChecked(4), false);
  EXPECT_EQ(arrays_.qv_sizes[6], 0);
  EXPECT_FALSE(capture_->fake_view().window_shown());
}

TEST_F(EnrollTest, EscapeInTheCaptureWindowAbortsTheFinger) {
  Open(2);
  client_.Add({{.block_until_stop = true}});
  wizard_->OnCommand(CDlgEnroll2::nChkBoxID[0]);
  ASSERT_TRUE(client_.WaitUntilBlocked());
  // The command goes to the capture window's own view, not the wizard's, so that view is the one
  // pumped while waiting.
  capture_->fake_view().PostCommand(IDCANCEL);
  capture_->fake_view().WaitPumping([&] { return !wizard_->WorkerRunning(); });
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  EXPECT_EQ(BoxChecked(1), false);
  EXPECT_TRUE(view_.window_enabled());
  EXPECT_EQ(view_.Text(CDlgEnroll2::kInstruction),
            u"Step 1. Fingerprint registration.\n\n >> Select the finger you wish to enroll by "
            u"clicking once on the corresponding fingertip.\n\n >> Click Next to finish "
            u"fingerprint registration. ");
}

}  // namespace
}  // namespace enroll_ui::testing
