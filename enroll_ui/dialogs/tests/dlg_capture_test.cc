// The two-scan capture procedure on a real worker thread, with the test
// thread as the window's thread.
#include "enroll_ui/dialogs/dlg_capture.h"

#include <atomic>

#include "enroll_ui/dialogs/tests/controller_fixture.h"
#include "platform/thread.h"

namespace enroll_ui::testing {
namespace {

namespace com = platform::com;

// The caller's two-element output arrays.
struct TwoScanOutputs {
  // The members are raw VARIANT structs with indeterminate contents until VariantInit sets them to
  // VT_EMPTY. Without it, the destructor's VariantClear would act on garbage, and a test could not
  // tell an untouched output from a written one.
  TwoScanOutputs() {
    for (VARIANT* v : {&qv[0], &qv[1], &iso[0], &iso[1], &images[0], &images[1]}) {
      com::VariantInit(v);
    }
  }
  // Frees whatever arrays the procedure handed over; a variant that cannot be cleared fails the
  // test that filled it.
  ~TwoScanOutputs() {
    for (VARIANT* v : {&qv[0], &qv[1], &iso[0], &iso[1], &images[0], &images[1]}) {
      EXPECT_EQ(com::VariantClear(v), com::S_OK);
    }
  }
  // Copies the bytes out so that they compare by value. A variant without a byte array gives an
  // empty vector, so a missing output shows up as a mismatch and not as a null access.
  std::vector<uint8_t> Bytes(const VARIANT& v) const {
    com::SAFEARRAY* array = com::ByteArrayOf(v);
    if (array == nullptr) return {};
    const auto* data = static_cast<const uint8_t*>(array->pvData);
    return {data, data + com::SafeArrayElementCount(array)};
  }
  VARIANT qv[2], iso[2], images[2];
  LONG qv_sizes[2] = {0, 0}, iso_sizes[2] = {0, 0}, image_sizes[2] = {0, 0};
};

class CaptureTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The handler reads dialog_ when a command arrives, not here, so it can be set before the
    // dialog exists.
    view_.SetCommandHandler([this](int command) { dialog_->OnCommand(command); });
    dialog_ = std::make_unique<CDlgCapture>(view_, services(), server_);
    dialog_->OnInitDialog();
  }
  void TearDown() override {
    // The dialog was built on view_, services() and server_, so it goes before the base fixture is
    // torn down.
    dialog_.reset();
    ControllerTest::TearDown();
  }

  // Runs CaptureTwoScans on a worker while this thread handles the
  // window's posted commands; `while_running` runs on this thread once
  // the worker started.
  int Run(LONG threshold, const std::u16string& prefix, LONG enrolled = 0, LONG maximum = 10,
          const std::function<void()>& while_running = {}) {
    // Written by the worker and polled by this thread, hence atomic. The plain result needs no
    // lock: it is read after Join.
    std::atomic<bool> done{false};
    // Neither of the procedure's expected results, 0 and 1, so a worker that did not store one is
    // noticed.
    int result = -1;
    platform::Thread worker;
    EXPECT_TRUE(worker.Start([&](std::stop_token) {
      result =
          dialog_->CaptureTwoScans(threshold, enrolled, maximum, 0, out_.qv, out_.qv_sizes,
                                   out_.iso, out_.iso_sizes, out_.images, out_.image_sizes, prefix);
      done = true;
    }));
    if (while_running) while_running();
    // Joining at once could deadlock: a question hook on the worker may wait in PostAndWait for a
    // command that this thread has to handle. So commands are pumped until the worker reports that
    // it is done.
    view_.WaitPumping([&] { return done.load(); });
    worker.Join();
    return result;
  }

  // One entry per started capture, repeats included. nullopt means that the client got no name at
  // all, which differs from an empty one.
  std::vector<std::optional<std::u16string>> FileNames() const {
    std::vector<std::optional<std::u16string>> names;
    for (const ClientCall& call : client_.Calls(Kind::kStartCapture)) {
      names.push_back(call.file_name);
    }
    return names;
  }

  FakeView view_{true};
  std::unique_ptr<CDlgCapture> dialog_;
  TwoScanOutputs out_;
};

TEST_F(CaptureTest, QualityMustBeAboveTheThreshold) {
  // Equal to the threshold: refused without a message, the scan repeated.
  client_.Add({{.q2001 = 50}, {.q2001 = 51}, {.q2001 = 51}});
  EXPECT_EQ(Run(50, u"/data/p"), 1);
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 3);
  EXPECT_TRUE(view_.questions().empty());
  // The number in the name is the scan's index, not a count of attempts: the refused 50 and the
  // accepted 51 both use _0, the second scan _1.
  EXPECT_EQ(FileNames(), (std::vector<std::optional<std::u16string>>{
                             u"/data/p_0.bmp", u"/data/p_0.bmp", u"/data/p_1.bmp"}));
  // Three passes of 500 + 500 ms, then 1000 ms once matched.
  EXPECT_EQ(clock_.SleptMs(), 3u * 1000u + 1000u);
  EXPECT_EQ(view_.Progress(CDlgCapture::kProgress1), 51);
  EXPECT_FALSE(view_.window_shown());
}

TEST_F(CaptureTest, HandsBothSamplesOverInCallOrderFromTheWorker) {
  // One finger makes the samples match; the different qualities, 60 and 65, show whether the
  // similarity check gets them in capture order.
  client_.Add({{.q2001 = 60, .finger = 3}, {.q2001 = 65, .finger = 3}});
  EXPECT_EQ(Run(40, u""), 1);
  const std::vector<ClientCall> calls = client_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Kind::kStartCapture);
  EXPECT_EQ(calls[1].kind, Kind::kStartCapture);
  EXPECT_EQ(calls[2].kind, Kind::kSimilarityCheck);
  EXPECT_EQ(calls[2].first_quality, 60);
  EXPECT_EQ(calls[2].second_quality, 65);
  ExpectThreads(Kind::kStartCapture, false);
  ExpectThreads(Kind::kSimilarityCheck, false);
  EXPECT_EQ(clock_.SleptMs(), 2u * 1000u + 1000u);
  // No prefix: the client gets no file name.
  EXPECT_EQ(FileNames(), (std::vector<std::optional<std::u16string>>{std::nullopt, std::nullopt}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(out_.Bytes(out_.qv[i]), ScriptedTemplate(kOwnFormatTag, 3));
    EXPECT_EQ(out_.Bytes(out_.iso[i]), ScriptedTemplate(kIsoTag, 3));
    EXPECT_EQ(out_.Bytes(out_.images[i]), ScriptedTemplate(kImageRecordTag, 3));
    EXPECT_EQ(out_.qv_sizes[i], 6);
    EXPECT_EQ(out_.iso_sizes[i], 6);
    EXPECT_EQ(out_.image_sizes[i], 6);
  }
  EXPECT_EQ(view_.TextHistory(CDlgCapture::kInstruction).back(),
            u"Fingerprint registration Step 2.\n\n\n Remove your finger from the sensor.");
}

TEST_F(CaptureTest, MismatchRepeatsTheSecondScanAndKeepsTheFirst) {
  // The first check compares finger 1 with 2 and fails; the second compares the kept finger 1 with
  // the new 1 and matches. Had the first scan been replaced, 2 would meet 1 and fail again.
  client_.Add({{.finger = 1}, {.finger = 2}, {.finger = 1}});
  EXPECT_EQ(Run(40, u"p"), 1);
  EXPECT_EQ(FileNames(),
            (std::vector<std::optional<std::u16string>>{u"p_0.bmp", u"p_1.bmp", u"p_1.bmp"}));
  EXPECT_EQ(client_.Count(Kind::kSimilarityCheck), 2);
  const auto texts = view_.TextHistory(CDlgCapture::kInstruction);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      u"Fingerprint registration Step 2.\n\n\n Maching failed."),
            texts.end());
  EXPECT_EQ(out_.Bytes(out_.qv[0]), ScriptedTemplate(kOwnFormatTag, 1));
  // The second slot holds the repeated scan, not the rejected finger 2.
  EXPECT_EQ(out_.Bytes(out_.qv[1]), ScriptedTemplate(kOwnFormatTag, 1));
}

TEST_F(CaptureTest, AbortDuringTheClientsCaptureStopsItFromTheWindowsThread) {
  client_.Add({{.block_until_stop = true}});
  const int result = Run(40, u"p", 0, 10, [&] {
    // Waits until the client is inside its capture; an earlier abort would take another path and
    // leave nothing to stop.
    ASSERT_TRUE(client_.WaitUntilBlocked());
    EXPECT_TRUE(view_.window_shown());
    EXPECT_TRUE(dialog_->Capturing());
    dialog_->OnCommand(CDlgCapture::kAbortButton);  // posts IDCANCEL
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(client_.Count(Kind::kStopCapture), 1);
  ExpectThreads(Kind::kStopCapture, true);
  EXPECT_FALSE(view_.window_shown());
  // Both values are still those set by the TwoScanOutputs constructor.
  EXPECT_EQ(out_.qv_sizes[0], 0);
  EXPECT_EQ(out_.qv[0].vt, com::VT_EMPTY);
  EXPECT_TRUE(view_.questions().empty());
}

TEST_F(CaptureTest, AbortBetweenCapturesIsKeptUntilTheProcedureEnds) {
  // The failure question is open when the user aborts; answering Yes
  // would start another capture if the abort were forgotten.
  client_.Add({{.result = 1}, {}});
  view_.SetQuestionHook([&](const Question&) -> std::optional<int> {
    // The hook runs on the worker. PostAndWait returns once the window's thread has handled
    // IDCANCEL, so the abort is in place before Yes is answered.
    view_.PostAndWait(IDCANCEL);
    return kAnswerYes;
  });
  EXPECT_EQ(Run(40, u""), 0);
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 1);
  EXPECT_FALSE(view_.window_shown());
}

TEST_F(CaptureTest, FailureQuestion) {
  const struct {
    int answer;
    std::vector<ScriptEntry> script;
    int result;
    int captures;
  } cases[] = {{kAnswerNo, {{.result = 1}}, 0, 1}, {kAnswerYes, {{.result = 1}, {}, {}}, 1, 3}};
  for (const auto& c : cases) {
    client_.Add(c.script);
    view_.QueueAnswers({c.answer});
    // The client and view are shared by both cases and their records add up, so captures are
    // counted as a difference and the latest question is taken. Yes gives one failed and two good
    // captures, 3 in all.
    const int before = client_.Count(Kind::kStartCapture);
    EXPECT_EQ(Run(40, u""), c.result);
    EXPECT_EQ(client_.Count(Kind::kStartCapture) - before, c.captures);
    const Question question = view_.questions().back();
    EXPECT_EQ(question.text, u"Capture failed!\nDo you want to capture again?");
    EXPECT_EQ(question.caption, u"Received from Capture");
    EXPECT_NE(question.thread, std::this_thread::get_id());
  }
}

TEST_F(CaptureTest, LimitMessageWithoutAnyCapture) {
  // Two enrolled with a maximum of two: reaching the limit is already enough to refuse.
  EXPECT_EQ(Run(40, u"", 2, 2), 0);
  ASSERT_EQ(view_.questions().size(), 1u);
  EXPECT_EQ(view_.questions()[0].text, u"The number of capture exceeded the predefined limit!");
  EXPECT_FALSE(view_.questions()[0].yes_no);
  EXPECT_EQ(client_.Count(Kind::kStartCapture), 0);
}

TEST_F(CaptureTest, ACaptureWithoutAnImageLeavesTheShownImage) {
  // A refused scan with an image, then one without (width 0), then a
  // failure whose question is answered No; look while the question is open.
  client_.Add({{.width = 2, .height = 2, .gray = 0x11, .q2001 = 30},
               {.width = 0, .gray = 0x22, .image = false, .q2001 = 30},
               {.result = 1}});
  view_.QueueAnswers({kAnswerNo});
  PaintPlan plan;
  view_.SetQuestionHook([&](const Question&) -> std::optional<int> {
    // The plan must be taken while the question is open, because ending the procedure clears the
    // shown image. Returning nullopt leaves the answer to the queued No.
    plan = dialog_->BuildPaintPlan();
    return std::nullopt;
  });
  EXPECT_EQ(Run(40, u""), 0);
  int gray_steps = 0;
  for (const DrawStep& step : plan) {
    if (step.kind != DrawStep::Kind::kGrayImage) continue;
    ++gray_steps;
    EXPECT_EQ(step.control, CDlgCapture::kImageBox1);
    // Four pixels of 0x11 are the 2 by 2 image of the first refused scan; the capture without an
    // image neither replaced nor blanked it.
    EXPECT_EQ(step.gray.pixels, std::vector<uint8_t>(4, 0x11));
  }
  EXPECT_EQ(gray_steps, 1);
  // Ending cleared what was shown.
  for (const DrawStep& step : dialog_->BuildPaintPlan()) {
    EXPECT_NE(step.kind, DrawStep::Kind::kGrayImage);
  }
}

}  // namespace
}  // namespace enroll_ui::testing
