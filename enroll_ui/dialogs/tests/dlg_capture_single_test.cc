// The single-capture dialog: its worker captures and ends the dialog; the
// test thread plays the dialog's thread.
#include "enroll_ui/dialogs/dlg_capture_single.h"

#include "enroll_ui/dialogs/tests/controller_fixture.h"

namespace enroll_ui::testing {
namespace {

namespace com = platform::com;

class CaptureSingleTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The caller's outputs start with an image of its own and sizes, so
    // "untouched" shows.
    const uint8_t preset[2] = {7, 7};
    image_ = MakeByteVariant(preset, 2);
  }
  void TearDown() override {
    dialog_.reset();
    EXPECT_EQ(com::VariantClear(&image_), com::S_OK);
    ControllerTest::TearDown();
  }

  // Opens the dialog and runs its loop until it closes; `while_running`
  // runs on this thread after the start.
  void Run(LONG threshold, std::u16string path = u"",
           const std::function<void()>& while_running = {}) {
    CaptureSingleArguments arguments;
    arguments.capture_quality = threshold;
    arguments.image = &image_;
    arguments.width = &width_;
    arguments.height = &height_;
    arguments.image_path = std::move(path);
    arguments.language = u"en";
    dialog_ = std::make_unique<CDlgCaptureSingle>(*view_, services(), server_, arguments);
    view_->SetCommandHandler([this](int command) { dialog_->OnCommand(command); });
    dialog_->OnInitDialog();
    if (while_running) while_running();
    ASSERT_TRUE(view_->RunUntilClosed());
    dialog_->Shutdown();
  }
  void ExpectUntouched() {
    EXPECT_EQ(dialog_->Result(), kDialogCancel);
    EXPECT_EQ(com::SafeArrayElementCount(com::ByteArrayOf(image_)), 2u);
    EXPECT_EQ(width_, -5);
    EXPECT_EQ(height_, -6);
  }

  std::unique_ptr<FakeView> view_ = std::make_unique<FakeView>();
  std::unique_ptr<CDlgCaptureSingle> dialog_;
  VARIANT image_;
  LONG width_ = -5;
  LONG height_ = -6;
};

TEST_F(CaptureSingleTest, QualityMustBeAboveTheThreshold) {
  client_.Add({{.width = 3, .height = 2, .gray = 9, .q2001 = 50},
               {.width = 5, .height = 4, .gray = 10, .q2001 = 51}});
  Run(50, u"/img/single");
  EXPECT_EQ(view_->closed(), IDOK);
  EXPECT_EQ(dialog_->Result(), kDialogOk);
  EXPECT_EQ(width_, 5);
  EXPECT_EQ(height_, 4);
  ASSERT_EQ(com::SafeArrayElementCount(com::ByteArrayOf(image_)), 20u);
  EXPECT_EQ(static_cast<uint8_t*>(image_.parray->pvData)[19], 10);
  const auto texts = view_->TextHistory(CDlgCaptureSingle::kInstruction);
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Too poor quality!\nPlace your finger again."),
            texts.end());
  // Two scans of 500 ms, then 1000 ms once accepted.
  EXPECT_EQ(clock_.SleptMs(), 2000u);
  for (const ClientCall& call : client_.Calls(Kind::kStartCapture)) {
    EXPECT_EQ(call.file_name, u"/img/single_0.bmp");
  }
  ExpectThreads(Kind::kStartCapture, false);
}

TEST_F(CaptureSingleTest, TimeoutQuestion) {
  const struct {
    int answer;
    int closed;
  } cases[] = {{kAnswerYes, IDOK}, {kAnswerNo, IDCANCEL}};
  for (const auto& c : cases) {
    view_ = std::make_unique<FakeView>();
    client_.Add({{.result = 1}, {.q2001 = 90}});
    view_->QueueAnswers({c.answer});
    Run(50);
    EXPECT_EQ(view_->closed(), c.closed);
    ASSERT_EQ(view_->questions().size(), 1u);
    EXPECT_EQ(view_->questions()[0].text, u"Capture timeout!\nDo you want to capture again?");
    EXPECT_EQ(view_->questions()[0].caption, u"Received from Capture");
    EXPECT_EQ(dialog_->Result(), c.answer == kAnswerYes ? kDialogOk : kDialogCancel);
    dialog_.reset();
  }
}

TEST_F(CaptureSingleTest, AbortDuringTheCaptureLeavesTheOutputs) {
  client_.Add({{.block_until_stop = true}});
  Run(50, u"", [&] {
    ASSERT_TRUE(client_.WaitUntilBlocked());
    dialog_->OnCommand(IDCANCEL);
  });
  EXPECT_EQ(view_->closed(), IDCANCEL);
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  ExpectThreads(Kind::kStopCapture, true);
  EXPECT_EQ(client_.Calls(Kind::kStartCapture)[0].file_name, std::nullopt);
  ExpectUntouched();
}

TEST_F(CaptureSingleTest, AbortDuringTheTimeoutQuestionIsNotLostOnYes) {
  client_.Add({{.result = 1}, {.q2001 = 90}});
  view_->SetQuestionHook([&](const Question&) -> std::optional<int> {
    view_->PostAndWait(IDCANCEL);
    return kAnswerYes;
  });
  Run(50);
  EXPECT_EQ(view_->closed(), IDCANCEL);
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 1);
  ExpectUntouched();
}

// The caller's output slot may hold anything, even a type COM-lite does not
// know: the accepted image still arrives whole, never as an empty value
// behind a success.
TEST_F(CaptureSingleTest, AnOutputOfAnUnknownTypeStillGetsTheImage) {
  EXPECT_EQ(com::VariantClear(&image_), com::S_OK);
  image_.vt = 0x0777;  // no such type
  client_.Add({{.width = 3, .height = 2, .gray = 9, .q2001 = 90}});
  Run(50);
  EXPECT_EQ(view_->closed(), IDOK);
  EXPECT_EQ(dialog_->Result(), kDialogOk);
  EXPECT_EQ(width_, 3);
  EXPECT_EQ(height_, 2);
  ASSERT_EQ(image_.vt, com::VT_ARRAY | com::VT_UI1);
  ASSERT_EQ(com::SafeArrayElementCount(com::ByteArrayOf(image_)), 6u);
  EXPECT_EQ(static_cast<uint8_t*>(image_.parray->pvData)[5], 9);
}

TEST_F(CaptureSingleTest, OkOnlyWhenAnImageWasWritten) {
  // An accepted capture without image data.
  client_.Add({{.width = 0, .height = 0, .image = false, .q2001 = 90}});
  Run(50);
  EXPECT_EQ(view_->closed(), IDCANCEL);
  ExpectUntouched();
}

TEST_F(CaptureSingleTest, EnterDuringACaptureEndsWithoutAnImage) {
  client_.Add({{.block_until_stop = true}});
  Run(50, u"", [&] {
    ASSERT_TRUE(client_.WaitUntilBlocked());
    dialog_->OnCommand(IDOK);
  });
  EXPECT_EQ(view_->closed(), IDOK);
  EXPECT_FALSE(dialog_->Capturing());
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  ExpectUntouched();
}

// The dialog goes while its worker's question is still open: the question
// answers No, the worker ends, and only then does Shutdown return.
TEST_F(CaptureSingleTest, EndingWhileTheWorkerAsksAnswersNo) {
  client_.Add({{.result = 1}, {.q2001 = 90}});
  view_->SetQuestionHook([&](const Question&) -> std::optional<int> {
    while (!view_->dismissed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kAnswerYes;  // too late: a dismissed question answers No
  });
  CaptureSingleArguments arguments;
  arguments.capture_quality = 50;
  arguments.image = &image_;
  arguments.width = &width_;
  arguments.height = &height_;
  dialog_ = std::make_unique<CDlgCaptureSingle>(*view_, services(), server_, arguments);
  dialog_->OnInitDialog();
  view_->WaitPumping([&] { return view_->questions().size() == 1; });
  dialog_->Shutdown();
  EXPECT_FALSE(dialog_->Capturing());
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 1);
  ExpectUntouched();
}

}  // namespace
}  // namespace enroll_ui::testing
