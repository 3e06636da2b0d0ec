// The verification dialog: capture, comparison with the stored slots in
// order, the Abort/Retry buttons; the test thread plays the dialog's thread.
#include "enroll_ui/dialogs/dlg_verify.h"

#include "enroll_ui/dialogs/tests/controller_fixture.h"

namespace enroll_ui::testing {
namespace {

namespace com = platform::com;

// Marker of the scripted live scan. A stored template matches it when made with the same marker;
// one made with 1 does not.
constexpr uint8_t kProbeFinger = 42;

// The dialog keeps a reference to the view, so a test that swaps view_ must have reset dialog_
// first. view_ is a pointer so that tests looping over cases can start each with a fresh
// recording.
class VerifyTest : public ControllerTest {
 protected:
  VerifyTest() {
    // stored_ has no initializer, so its elements hold garbage until this runs; clearing an unused
    // slot in TearDown would otherwise act on a random type.
    for (VARIANT& v : stored_) com::VariantInit(&v);
  }
  void TearDown() override {
    // The dialog holds pointers into stored_ and must be gone before the slots are cleared.
    dialog_.reset();
    for (VARIANT& v : stored_) EXPECT_EQ(com::VariantClear(&v), com::S_OK);
    ControllerTest::TearDown();
  }
  // Stores the template of `finger`'s capture in `slot`.
  void Store(size_t slot, uint8_t tag, uint8_t finger) {
    const auto bytes = ScriptedTemplate(tag, finger);
    // Plain assignment releases nothing, so the slot has to be empty. A test that stores into the
    // same slot again clears it first.
    stored_[slot] = MakeByteVariant(bytes.data(), bytes.size());
    sizes_[slot] = static_cast<LONG>(bytes.size());
  }
  void Open(LONG template_type, std::u16string image_name = u"probe.bmp",
            std::u16string language = u"en") {
    VerifyArguments arguments;
    arguments.capture_quality = 99;  // without effect
    arguments.template_type = template_type;
    arguments.templates = stored_.data();
    arguments.template_sizes = sizes_.data();
    arguments.image_name = std::move(image_name);
    arguments.language = std::move(language);
    arguments.finger_index = &finger_index_;
    dialog_ = std::make_unique<CDlgVerify>(*view_, services(), server_, arguments);
    // The handler looks up dialog_ at each command, so it reaches whichever dialog is current.
    view_->SetCommandHandler([this](int command) { dialog_->OnCommand(command); });
    dialog_->OnInitDialog();
  }
  // Runs until the dialog closes by itself (a match ends it 2 s later).
  void RunToEnd() {
    // A failing ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(view_->RunUntilClosed());
    dialog_->Shutdown();
  }
  void WaitForWorker() {
    view_->WaitPumping([&] { return !dialog_->WorkerRunning(); });
  }

  std::array<VARIANT, 20> stored_;
  std::array<LONG, 20> sizes_{};
  // 77 is neither a finger number nor the -1 for "no match", so finding it afterwards proves the
  // dialog wrote nothing.
  LONG finger_index_ = 77;
  std::unique_ptr<FakeView> view_ = std::make_unique<FakeView>();
  std::unique_ptr<CDlgVerify> dialog_;
};

TEST_F(VerifyTest, TheFirstMatchingSlotInOrderWins) {
  Store(0, kOwnFormatTag, 1);              // finger 1: no match
  Store(3, kOwnFormatTag, kProbeFinger);   // finger 2
  Store(12, kOwnFormatTag, kProbeFinger);  // finger 7
  client_.Add({{.q2001 = 61, .finger = kProbeFinger}});
  Open(CDlgVerify::kTemplateOwnFormat);
  const platform::Millis start = clock_.NowMs();
  RunToEnd();
  // Two slots belong to a finger: slot 3 gives 3 / 2 + 1 = 2. Slot 12 would give 7, but the search
  // has ended by then.
  EXPECT_EQ(finger_index_, 2);
  // Even a match closes with IDCANCEL; the outcome reaches the caller through finger_index_ alone.
  EXPECT_EQ(view_->closed(), IDCANCEL);
  EXPECT_GE(clock_.NowMs() - start, 2000u);
  EXPECT_EQ(view_->Text(CDlgVerify::kInstruction), u"This fingerprint is a left ring finger");
  const auto checks = client_.Calls(Kind::kSimilarityCheck);
  ASSERT_EQ(checks.size(), 2u);  // slot 0, then slot 3 matched
  for (const ClientCall& call : checks) {
    EXPECT_EQ(call.first_quality, 61);
    EXPECT_EQ(call.second_quality, 61);  // the probe's quality, twice
    EXPECT_EQ(call.first, ScriptedTemplate(kOwnFormatTag, kProbeFinger));
  }
  // Comparisons run on the worker, unlike the stop calls, which come from the dialog's thread.
  ExpectThreads(Kind::kSimilarityCheck, false);
  EXPECT_EQ(client_.Calls(Kind::kStartCapture)[0].file_name, u"probe.bmp");
  // The bar shows the scan's quality itself, not a percentage: 61 on a bar that is full at 80.
  EXPECT_EQ(view_->Progress(CDlgVerify::kProgress), 61);
}

TEST_F(VerifyTest, ProbeByTemplateType) {
  const struct {
    LONG type;
    std::vector<uint8_t> probe;
    LONG quality;
  } cases[] = {
      {CDlgVerify::kTemplateOwnFormat, ScriptedTemplate(kOwnFormatTag, kProbeFinger), 61},
      {CDlgVerify::kTemplateIso, ScriptedTemplate(kIsoTag, kProbeFinger), 72},
      {2003, {}, 0},  // an empty probe, as callers have always had it
  };
  // The one stored slot carries another marker, so each case makes exactly one comparison and ends
  // with -1.
  Store(5, kIsoTag, 1);
  for (const auto& c : cases) {
    view_ = std::make_unique<FakeView>();
    // The two qualities differ so that the check can see which one goes with which format: 61 for
    // the own format, 72 for ISO.
    client_.Add({{.q2001 = 61, .q2002 = 72, .finger = kProbeFinger}});
    Open(c.type);
    WaitForWorker();
    // The client keeps its calls across the loop, so the last one is the current case's.
    const ClientCall call = client_.Calls(Kind::kSimilarityCheck).back();
    EXPECT_EQ(call.first, c.probe);
    EXPECT_EQ(call.first_size, static_cast<LONG>(c.probe.size()));
    EXPECT_EQ(call.first_quality, c.quality);
    EXPECT_EQ(call.second_quality, c.quality);
    EXPECT_EQ(call.second, ScriptedTemplate(kIsoTag, 1));
    EXPECT_EQ(finger_index_, -1);
    dialog_.reset();
  }
}

TEST_F(VerifyTest, NoStoredSlotMeansNoComparison) {
  client_.Add(ScriptEntry{});
  Open(CDlgVerify::kTemplateOwnFormat, u"");
  WaitForWorker();
  EXPECT_EQ(client_.Count(Kind::kSimilarityCheck), 0);
  // A capture that succeeds without a match overwrites the 77 with -1; only a failed or aborted
  // capture leaves it.
  EXPECT_EQ(finger_index_, -1);
  EXPECT_EQ(view_->Text(CDlgVerify::kInstruction), u"This fingerprint is not an enrolled finger");
  EXPECT_EQ(view_->Text(CDlgVerify::kAbortButton), u"Cancel");
  EXPECT_EQ(view_->Shown(CDlgVerify::kRetryButton), true);
  EXPECT_EQ(client_.Calls(Kind::kStartCapture)[0].file_name, std::nullopt);
  // Cancel now ends the dialog.
  dialog_->OnCommand(CDlgVerify::kAbortButton);
  ASSERT_TRUE(view_->RunUntilClosed());
  EXPECT_EQ(view_->closed(), IDCANCEL);
}

TEST_F(VerifyTest, SlotThirteenIsTheRightIndexFingerAndItsPictureIsTriedFirst) {
  const struct {
    bool coded_picture;
    int expected_width;
  } cases[] = {{true, 50}, {false, 20}};
  for (const auto& c : cases) {
    // The widths identify the picture drawn: 20 is the general one, 50 the one coded for the right
    // index finger.
    folder_.Write("en/img", FakePictureFile(20, 20), "VerifyInstruction_001.jpg");
    if (c.coded_picture) {
      folder_.Write("en/img", FakePictureFile(50, 40), "VerifyInstruction_001_ri.jpg");
    }
    view_ = std::make_unique<FakeView>();
    // Releases the template the previous pass left in slot 13 before Store overwrites it.
    for (VARIANT& v : stored_) EXPECT_EQ(com::VariantClear(&v), com::S_OK);
    Store(13, kOwnFormatTag, kProbeFinger);
    client_.Add({{.finger = kProbeFinger}});
    Open(CDlgVerify::kTemplateOwnFormat);
    RunToEnd();
    // 13 / 2 + 1 = 7.
    EXPECT_EQ(finger_index_, 7);
    int width = 0;
    // If no step draws the instruction, width stays 0 and the check below fails.
    for (const DrawStep& step : dialog_->BuildPaintPlan()) {
      if (step.control == CDlgVerify::kInstruction) width = step.picture->Width();
    }
    EXPECT_EQ(width, c.expected_width) << c.coded_picture;
    EXPECT_EQ(view_->Shown(CDlgVerify::kInstruction), false);
    dialog_.reset();
    // The folder lasts for the whole test; without the removal, the second case would still find
    // the coded picture.
    std::filesystem::remove(folder_.path() / "res" / "en" / "img" / "VerifyInstruction_001_ri.jpg");
  }
}

TEST_F(VerifyTest, AbortThenRetryThenTimeout) {
  // The aborted capture still takes a moment to return: Retry must wait
  // for it, or two captures would be outstanding.
  client_.Add({{.block_until_stop = true, .linger_after_stop_ms = 30}, {.result = 1}});
  Open(CDlgVerify::kTemplateOwnFormat);
  ASSERT_TRUE(client_.WaitUntilBlocked());
  dialog_->OnCommand(CDlgVerify::kAbortButton);
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  ExpectThreads(Kind::kStopCapture, true);
  EXPECT_EQ(view_->Text(CDlgVerify::kAbortButton), u"Cancel");
  dialog_->OnCommand(CDlgVerify::kRetryButton);
  WaitForWorker();
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 2);
  EXPECT_EQ(client_.MostConcurrentCaptures(), 1);
  EXPECT_EQ(view_->Text(CDlgVerify::kInstruction), u"Capture timeout!");
  // Later texts replace the abort message, so only the history can show that it appeared.
  const auto texts = view_->TextHistory(CDlgVerify::kInstruction);
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Capture abort!"), texts.end());
  EXPECT_EQ(finger_index_, 77);  // a failed capture leaves the caller's value
  EXPECT_FALSE(view_->closed());
  dialog_->OnCommand(IDCANCEL);
  // IDCANCEL with no capture running closes within the call, so no events need to be run first.
  EXPECT_EQ(view_->closed(), IDCANCEL);
}

TEST_F(VerifyTest, EnterDuringTheCaptureStopsItAndWaits) {
  client_.Add({{.block_until_stop = true}});
  Open(CDlgVerify::kTemplateOwnFormat);
  ASSERT_TRUE(client_.WaitUntilBlocked());
  dialog_->OnCommand(IDOK);
  EXPECT_EQ(view_->closed(), IDOK);
  // Nothing is pumped between the command and this check, so OnCommand itself must have stopped
  // the capture and waited for the worker.
  EXPECT_FALSE(dialog_->WorkerRunning());
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  EXPECT_EQ(finger_index_, 77);
}

TEST_F(VerifyTest, PictureButtonsAreHitInsideTheirRectanglesOnly) {
  for (const char* name :
       {"VerifyButton_Abort.jpg", "VerifyButton_Cancel.jpg", "VerifyButton_Retry.jpg"}) {
    WritePicture("en", name, 30, 20);
  }
  // Set before Open, because the dialog works out its button rectangles from the control's
  // position.
  view_->SetRect(CDlgVerify::kAbortButton, {100, 200, 30, 20});
  client_.Add({{.block_until_stop = true}});
  Open(CDlgVerify::kTemplateOwnFormat);
  ASSERT_TRUE(client_.WaitUntilBlocked());
  EXPECT_EQ(view_->Shown(CDlgVerify::kAbortButton), false);  // the picture stands in
  // Packs the point as a mouse message does, with x in the low 16 bits and y in the high 16: (132,
  // 200) becomes 200 * 65536 + 132 = 13107332.
  const auto at = [](uint32_t x, uint32_t y) { return x | (y << 16); };
  // The button took the picture's size, one pixel wider: 31 × 20.
  dialog_->OnLButtonUp(at(132, 200));  // just outside
  dialog_->OnLButtonUp(at(100, 221));
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 0);
  dialog_->OnLButtonUp(at(131, 220));  // the inclusive corner
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  // The capture must be over first, so that the next click meets the idle dialog and its Cancel
  // button.
  WaitForWorker();
  // Now the Cancel picture stands in the same place: it ends the dialog.
  dialog_->OnLButtonUp(at(100, 200));
  ASSERT_TRUE(view_->RunUntilClosed());
  EXPECT_EQ(view_->closed(), IDCANCEL);
}

}  // namespace
}  // namespace enroll_ui::testing
