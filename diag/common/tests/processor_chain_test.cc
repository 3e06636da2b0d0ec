// Passes of the processing chain run on the test thread (RunChain called
// directly); the worker thread has its own test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "diag/common/is_function_render_simple.h"
#include "diag/common/is_processor.h"
#include "diag/common/tests/log_function.h"
#include "platform/testing/fake_clock.h"

namespace diag {
namespace {

using testing::CallLog;
using ::testing::ElementsAre;
using testing::Frame;
using testing::LogFunction;

// Each code serves both as the function's own code and as the key under which AddFunction files
// it, so these values can be compared directly with Order().
constexpr uint32_t kAutoCapture = kISGroupAutoCapture;
constexpr uint32_t kCompensate = kISGroupCompensate;
constexpr uint32_t kPreprocess = kISGroupPreprocess;
constexpr uint32_t kRenderer = kISGroupRenderer;

// The constructor body runs after the members below are built, so the streams exist when they are
// connected. No worker is started here, and each pass has finished by the time RunChain returns.
class ProcessorChainTest : public ::testing::Test {
 protected:
  ProcessorChainTest() { processor_.ConnectStreams(&input_, &output_); }

  // The mark is a digit that the function appends to tag B of a frame: marks 1, 2 and 3 in that
  // order turn 0 into 1, 12 and 123, so the tag shows which functions ran and in what order. The
  // hook, if given, runs in the processing step, and its result becomes the function's result.
  std::unique_ptr<LogFunction> Function(const std::string& name, uint32_t code, int mark,
                                        LogFunction::Hook hook = {}) {
    return std::make_unique<LogFunction>(name, code, &log_, mark, std::move(hook));
  }

  // Pushes frame `id` and runs one pass.
  int Pass(int id) {
    // The id ends up in tag A, which the functions leave alone, so it identifies the frame after
    // the pass.
    input_.Push(Frame(id));
    return processor_.RunChain(nullptr);
  }

  // Tag B of the frame the pass delivered (the marks of the functions it
  // went through), or -1 when no new frame reached the output.
  int Delivered() {
    // Pop consumes the announcement of the frame, so a second call after the same pass gives -1.
    CISImage frame;
    return output_.Pop(frame) == kISOk ? frame.TagB() : -1;
  }

  // Declared before processor_ and so destroyed after it: the functions the processor owns still
  // write their "deleted" events here while they go.
  CallLog log_;
  platform::FakeClock clock_;
  CISFrameStream input_;
  CISFrameStream output_;
  CISProcessor processor_{clock_};
};

TEST_F(ProcessorChainTest, ConstructionPreparesTheRendererAndPreprocessGroups) {
  EXPECT_EQ(processor_.RenderMode(), CISProcessor::kRenderNone);
  EXPECT_TRUE(processor_.Order().empty());
  // Both entries have parameters before a function is registered under their keys, and Order()
  // stays empty. An entry with parameters is therefore not yet a place in the chain.
  CISParamGroup& renderer = processor_.GetFunctionEntry(kRenderer)->params;
  CISParamGroup& preprocess = processor_.GetFunctionEntry(kPreprocess)->params;
  EXPECT_TRUE(renderer.Get<bool>("EN").Value<bool>());
  EXPECT_TRUE(preprocess.Get<bool>("BG_PROCESS").Value<bool>());
}

TEST_F(ProcessorChainTest, RenderModes) {
  // 1 twice: the second call changes nothing (a function added in between stays).
  ASSERT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderSimple));
  // The mode change registers the render function itself; the test adds none.
  EXPECT_THAT(processor_.Order(), ElementsAre(kRenderer));
  ASSERT_TRUE(processor_.AddFunction(Function("PREPROCESS", kPreprocess, 1)));
  EXPECT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderSimple));
  EXPECT_THAT(processor_.Order(), ElementsAre(kPreprocess, kRenderer));
  EXPECT_EQ(log_.Count("PREPROCESS:deleted"), 0);

  // 0 after 1: every function goes, the render function too.
  EXPECT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderNone));
  EXPECT_TRUE(processor_.Order().empty());
  EXPECT_EQ(log_.Count("PREPROCESS:deleted"), 1);

  // 2 is refused, leaves the chain empty and is remembered: asking again
  // gives true without clearing.
  ASSERT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderSimple));
  EXPECT_FALSE(processor_.SetRenderMode(2));
  EXPECT_TRUE(processor_.Order().empty());
  EXPECT_EQ(processor_.RenderMode(), 2);
  // The function added after the refusal acts as a probe: if the second request for mode 2 cleared
  // the chain again, COMPENSATE would be gone from the order.
  ASSERT_TRUE(processor_.AddFunction(Function("COMPENSATE", kCompensate, 2)));
  EXPECT_TRUE(processor_.SetRenderMode(2));
  EXPECT_THAT(processor_.Order(), ElementsAre(kCompensate));
}

TEST_F(ProcessorChainTest, RegistrationPutsEachFunctionFirst) {
  ASSERT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderSimple));
  // AddFunction puts the newcomer in front, so a chain is registered from its last stage to its
  // first. The render mode has to be set before the others, which leaves RENDERER at the end.
  ASSERT_TRUE(processor_.AddFunction(Function("PREPROCESS", kPreprocess, 3)));
  ASSERT_TRUE(processor_.AddFunction(Function("COMPENSATE", kCompensate, 2)));
  ASSERT_TRUE(processor_.AddFunction(Function("AUTOCAPTURE", kAutoCapture, 1)));
  EXPECT_THAT(processor_.Order(), ElementsAre(kAutoCapture, kCompensate, kPreprocess, kRenderer));
  EXPECT_TRUE(processor_.GetFunctionEntry(kCompensate)->params.Get<bool>("EN").Value<bool>());

  const struct {
    const char* reason;
    uint32_t code;
  } refused[] = {
      {"a code already taken (the first stays)", kCompensate},
      {"code 0", 0},
      {"a flagged code is no key", kISGroupFlagged | 0x20},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason);
    // The processor takes ownership even when it refuses, so the rejected object is destroyed
    // during the call. That accounts for the three "OTHER:deleted" events ahead of the init events
    // below; the null function adds none.
    EXPECT_FALSE(processor_.AddFunction(Function("OTHER", c.code, 9)));
  }
  EXPECT_FALSE(processor_.AddFunction(nullptr));
  EXPECT_THAT(processor_.Order(), ElementsAre(kAutoCapture, kCompensate, kPreprocess, kRenderer));

  // Init goes through the functions in chain order, as the events show, not in the order they were
  // registered.
  ASSERT_EQ(processor_.Init(), kISOk);
  EXPECT_EQ(Pass(7), kISOk);
  EXPECT_EQ(Delivered(), 123);  // AUTOCAPTURE, COMPENSATE, PREPROCESS (RENDERER adds no mark)
  EXPECT_THAT(log_.Events(),
              ElementsAre("OTHER:deleted", "OTHER:deleted", "OTHER:deleted", "AUTOCAPTURE:init",
                          "COMPENSATE:init", "PREPROCESS:init", "AUTOCAPTURE:process",
                          "COMPENSATE:process", "PREPROCESS:process"));
}

TEST_F(ProcessorChainTest, InsertionAtAPosition) {
  ASSERT_TRUE(processor_.AddFunction(Function("B", 0x20, 2)));
  // The key is passed separately from the function here. Position -1 appends, 0 goes to the front,
  // and 4 lies past the three keys then in the order.
  ASSERT_TRUE(processor_.InsertFunction(0x30, Function("C", 0x30, 3), -1));  // last
  ASSERT_TRUE(processor_.InsertFunction(0x10, Function("A", 0x10, 1), 0));   // first
  // Beyond the order: stored, never run.
  ASSERT_TRUE(processor_.InsertFunction(0x40, Function("D", 0x40, 4), 4));
  EXPECT_FALSE(processor_.InsertFunction(kISGroupMaxKey + 1, Function("E", 0x50, 5), 0));
  EXPECT_FALSE(processor_.InsertFunction(0x60, nullptr, 0));
  EXPECT_THAT(processor_.Order(), ElementsAre(0x10u, 0x20u, 0x30u));
  ASSERT_EQ(processor_.Init(), kISOk);
  EXPECT_EQ(Pass(1), kISOk);
  // Function D would have made the tag 1234; 123 shows that being stored under a key is not enough
  // to run.
  EXPECT_EQ(Delivered(), 123);
  EXPECT_EQ(log_.Count("D:process"), 0);
  EXPECT_EQ(log_.Count("D:deleted"), 0);  // owned until the processor goes
}

TEST_F(ProcessorChainTest, ReplacingAKeyDeletesTheOldFunctionAndKeepsOnePlace) {
  // Command 700 inserts under CountFlaggedFunctions() + 1, which stays 1.
  ASSERT_TRUE(processor_.AddFunction(Function("B", 0x20, 2)));
  ASSERT_EQ(processor_.CountFlaggedFunctions(), 0);
  // AddFunction refuses a flagged code because it would also serve as the key. InsertFunction
  // takes the plain key 1 next to it, so a flagged function can be stored and counted.
  ASSERT_TRUE(processor_.InsertFunction(1, Function("X", kISGroupFlagged | 1, 7), -1));
  EXPECT_EQ(processor_.CountFlaggedFunctions(), 1);
  // The same key with position 0: X is destroyed at once, and key 1 moves from the end to the
  // front instead of being listed twice. Y then runs before B, which gives 8 and then 82.
  ASSERT_TRUE(processor_.InsertFunction(1, Function("Y", kISGroupFlagged | 1, 8), 0));
  EXPECT_EQ(log_.Count("X:deleted"), 1);
  EXPECT_THAT(processor_.Order(), ElementsAre(1u, 0x20u));
  EXPECT_EQ(processor_.CountFlaggedFunctions(), 1);
  ASSERT_EQ(processor_.Init(), kISOk);
  EXPECT_EQ(Pass(1), kISOk);
  EXPECT_EQ(Delivered(), 82);
  EXPECT_EQ(log_.Count("Y:process"), 1);
}

// Each case gets its own processor and streams, so a disabled function cannot affect the next
// case. The missing digit tells which one was skipped: without B the marks 1 and 3 give 13.
TEST_F(ProcessorChainTest, DisabledFunctionsPassFramesOn) {
  const struct {
    const char* reason;
    const char* disabled;
    int delivered;
  } cases[] = {
      {"in the middle: its input goes to the next function", "B", 13},
      {"last: its input goes to its own output and on", "C", 12},
      {"first", "A", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    CISProcessor processor(clock_);
    CISFrameStream input, output;
    processor.ConnectStreams(&input, &output);
    ASSERT_TRUE(processor.AddFunction(Function("C", 0x30, 3)));
    ASSERT_TRUE(processor.AddFunction(Function("B", 0x20, 2)));
    ASSERT_TRUE(processor.AddFunction(Function("A", 0x10, 1)));
    // As a device does it: the routed "EN" takes effect at the next Init.
    CISParamGroup command;
    // The part before the colon selects the function by name and the rest names the record in its
    // group, so "B:EN" changes "EN" in B's parameters.
    command.AddWithValue<bool>(std::string(c.disabled) + ":EN", false);
    processor.SetFunctionParams(&command);
    ASSERT_EQ(processor.Init(), kISOk);
    // Drops the events from Init, so the count at the end covers this pass only.
    log_.Clear();
    input.Push(Frame(5));
    EXPECT_EQ(processor.RunChain(nullptr), kISOk);
    CISImage delivered;
    ASSERT_EQ(output.Pop(delivered), kISOk);
    EXPECT_EQ(delivered.TagA(), 5);
    EXPECT_EQ(delivered.TagB(), c.delivered);
    EXPECT_EQ(log_.Count(std::string(c.disabled) + ":process"), 0);
  }
}

TEST_F(ProcessorChainTest, GlobalRecordsReachLaterFunctionsInTheSamePass) {
  std::vector<int> seen_by_b;
  // B is added first and therefore runs second. It looks in its own parameters for the record that
  // A set in A's; a -1 in the list would mean that the record had not arrived by the time B ran.
  ASSERT_TRUE(processor_.AddFunction(Function("B", 0x20, 2, [&](CISFunctionEntry& entry) {
    const CISParam* shared = entry.params.FindByName("GLOBAL:count");
    seen_by_b.push_back(shared != nullptr ? shared->Value<int>() : -1);
    return kISOk;
  })));
  int published = 0;
  ASSERT_TRUE(processor_.AddFunction(Function("A", 0x10, 1, [&](CISFunctionEntry& entry) {
    // Publishes 10 in the first pass and 20 in the second. If records arrived one pass late, B
    // would see -1 and then 10.
    entry.params.Set<int>("GLOBAL:count", ++published * 10);
    return kISOk;
  })));
  ASSERT_EQ(processor_.Init(), kISOk);
  EXPECT_EQ(Pass(1), kISOk);
  EXPECT_EQ(Pass(2), kISOk);
  EXPECT_THAT(seen_by_b, ElementsAre(10, 20));
  EXPECT_EQ(processor_.SharedGroup().Get<int>("GLOBAL:count").Value<int>(), 20);
}

TEST_F(ProcessorChainTest, EmptyChainDeliversOnlyNewFrames) {
  EXPECT_EQ(processor_.RunChain(nullptr), kISErrNoMoreItems);
  // With no functions registered the pass hands the input frame straight to the output, and no
  // Init is needed for that.
  EXPECT_EQ(Pass(3), kISOk);
  CISImage frame;
  ASSERT_EQ(output_.Pop(frame), kISOk);
  EXPECT_EQ(frame.TagA(), 3);
  // No new input: the pass reports it and the output has nothing new (the
  // frame taken before is not announced again).
  const platform::Millis slept = clock_.SleptMs();
  EXPECT_EQ(processor_.RunChain(nullptr), kISErrNoMoreItems);
  EXPECT_EQ(clock_.SleptMs() - slept, 10u);
  EXPECT_EQ(output_.Pop(frame), kISErrNoMoreItems);

  // A missing stream on either side is reported as an error code, while a processor that was never
  // connected reports kISErrNotSetUp from the pass.
  EXPECT_EQ(ForwardFrame(nullptr, &output_), kISErrNullArgument);
  EXPECT_EQ(ForwardFrame(&input_, nullptr), kISErrNullArgument);
  CISProcessor unconnected(clock_);
  EXPECT_EQ(unconnected.RunChain(nullptr), kISErrNotSetUp);
}

TEST_F(ProcessorChainTest, ChainWithoutNewFrameDeliversNothing) {
  auto function = Function("A", 0x10, 1);
  // The raw pointer is taken before ownership moves into the processor. It stays valid because the
  // chain is not changed again in this test.
  const LogFunction* a = function.get();
  ASSERT_TRUE(processor_.AddFunction(std::move(function)));
  ASSERT_EQ(processor_.Init(), kISOk);
  EXPECT_EQ(Pass(1), kISOk);
  EXPECT_EQ(Delivered(), 1);
  EXPECT_EQ(processor_.RunChain(nullptr), kISErrNoMoreItems);
  EXPECT_EQ(Delivered(), -1);
  EXPECT_EQ(log_.Count("A:process"), 1);
  EXPECT_EQ(a->RunCount(), 1);  // timed once; the pass without a frame never reached it
}

// The worker body run on the test thread: with status 4 it ends at once.
TEST_F(ProcessorChainTest, WorkerBodyEndsAndReports) {
  int result = 0;
  // Without a processor the body only writes -1 to the result; a null status is accepted in that
  // case.
  ProcessorThreadProc(nullptr, &result, nullptr);
  EXPECT_EQ(result, -1);

  ASSERT_TRUE(processor_.AddFunction(Function("A", 0x10, 1)));
  CISThreadFlag status;
  // The stop request is in place before the body starts, so no pass runs, yet Init and End are
  // still called as a pair.
  status.Set(kISThreadStopRequest);
  // A starting value that is not success proves that the body wrote the result itself.
  result = 1;
  ProcessorThreadProc(&processor_, &result, &status);
  EXPECT_EQ(result, kISOk);
  EXPECT_EQ(status.Get(), kISThreadFinished);
  EXPECT_THAT(log_.Events(), ElementsAre("A:init", "A:end"));
  EXPECT_FALSE(processor_.Running());
}

// Only Init is replaced, so processing, end and deletion are still logged. The exception is a
// standard one, not the framework's own type.
class ThrowingInit : public LogFunction {
 public:
  using LogFunction::LogFunction;
  int Init(CISParamGroup*) override { throw std::bad_alloc(); }
};

TEST_F(ProcessorChainTest, ExceptionFromInitEndsTheWorkerInsteadOfTheProcess) {
  ASSERT_TRUE(processor_.AddFunction(std::make_unique<ThrowingInit>("A", 0x10, &log_, 1)));
  CISThreadFlag status;
  // Status is set to run, so the exception is what ends the worker here, not a stop request. Left
  // uncaught on a real thread, it would call std::terminate.
  status.Set(kISThreadRun);
  int result = 1;
  ProcessorThreadProc(&processor_, &result, &status);
  EXPECT_EQ(status.Get(), kISThreadFinished);
  EXPECT_EQ(result, kISOk);  // End's result
  EXPECT_EQ(log_.Count("A:process"), 0);
  // End is still called although Init failed, so a function's End must cope with an Init that did
  // not finish.
  EXPECT_EQ(log_.Count("A:end"), 1);
}

TEST_F(ProcessorChainTest, ExceptionsOfAnyKindEndOnlyThePass) {
  const struct {
    const char* reason;
    std::function<void()> raise;
  } cases[] = {
      {"the framework's exception", [] { throw CISException(kISErrParam, "bad parameter"); }},
      {"out of memory", [] { throw std::bad_alloc(); }},
      {"a thread that cannot start",
       [] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       }},
      {"not even a std::exception", [] { throw 42; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    CISProcessor processor(clock_);
    CISFrameStream input, output;
    processor.ConnectStreams(&input, &output);
    bool thrown = false;
    ASSERT_TRUE(processor.AddFunction(Function("B", 0x20, 2)));
    ASSERT_TRUE(processor.AddFunction(Function("A", 0x10, 1, [&](CISFunctionEntry&) {
      // Throws in the first pass only. The flag is set before raising, since nothing after the
      // throw would run, and the second pass can then show that the chain recovered.
      if (!thrown) {
        thrown = true;
        c.raise();
      }
      return kISOk;
    })));
    ASSERT_EQ(processor.Init(), kISOk);
    input.Push(Frame(1));
    // The pass returns what it stored last: the frame had moved in (0).
    EXPECT_EQ(processor.RunChain(nullptr), kISOk);
    CISImage frame;
    // The frame of the interrupted pass is dropped, not delivered half processed, although the
    // pass itself returned success.
    EXPECT_EQ(output.Pop(frame), kISErrNoMoreItems);
    // The lock was released: the next pass runs.
    input.Push(Frame(2));
    EXPECT_EQ(processor.RunChain(nullptr), kISOk);
    ASSERT_EQ(output.Pop(frame), kISOk);
    // Both functions ran on the second frame, A and then B, so neither the chain nor the stream
    // between them was left blocked.
    EXPECT_EQ(frame.TagB(), 12);
  }
}

TEST_F(ProcessorChainTest, AFailingFunctionEndsThePass) {
  ASSERT_TRUE(processor_.AddFunction(Function("B", 0x20, 2)));
  ASSERT_TRUE(processor_.AddFunction(Function("A", 0x10, 1, [](CISFunctionEntry&) { return -5; })));
  ASSERT_EQ(processor_.Init(), kISOk);
  // The function's own code comes back unchanged, the functions behind it are not called, and the
  // frame does not reach the output.
  EXPECT_EQ(Pass(1), -5);
  EXPECT_EQ(log_.Count("B:process"), 0);
  EXPECT_EQ(Delivered(), -1);

  // A key left without its function: Init, passes and End report it.
  processor_.ClearFunctions(false);
  EXPECT_EQ(processor_.Init(), kISErrFunctionMissing);
  EXPECT_EQ(Pass(2), kISErrFunctionMissing);
  EXPECT_EQ(processor_.End(), kISErrFunctionMissing);
  EXPECT_FALSE(processor_.Running());
}

class ProcessorRoutingTest : public ProcessorChainTest {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp makes googletest skip the test body, so the tests below can rely
    // on the entry being there. With the "EN" record that registration adds, the group holds four
    // records.
    ASSERT_TRUE(processor_.AddFunction(Function("COMPENSATE", kCompensate, 1)));
    CISParamGroup& params = processor_.GetFunctionEntry(kCompensate)->params;
    params.AddWithValue<std::string>("Preset", "factory");
    params.AddWithValue<int>("Gain", 3);
    params.AddWithValue<void*>("DevicePtr", &device_);
  }
  CISParamGroup& Compensate() { return processor_.GetFunctionEntry(kCompensate)->params; }
  // Only its address is used: the tests check that the pointer record still leads here.
  int device_ = 0;
};

TEST_F(ProcessorRoutingTest, SetFunctionParamsRoutesByFunctionName) {
  CISParamGroup command;
  command.AddWithValue<int>("COMPENSATE:Gain", 9);
  command.AddWithValue<std::string>("COMPENSATE:Preset", "user");
  command.AddWithValue<float>("COMPENSATE:Level", 0.5f);
  // Neither of the next two records has a destination: one names an unknown function, the other
  // has no prefix. Had the plain "Gain" been routed, COMPENSATE would hold 2 and not 9.
  command.AddWithValue<int>("NOSUCH:Gain", 1);
  command.AddWithValue<int>("Gain", 2);
  processor_.SetFunctionParams(&command);

  EXPECT_EQ(Compensate().Get<int>("Gain").Value<int>(), 9);
  // Only value areas move: the text stays.
  EXPECT_EQ(Compensate().Get<std::string>("Preset").Value<std::string>(), "factory");
  // A short name the group lacks is added.
  EXPECT_FLOAT_EQ(Compensate().Get<float>("Level").Value<float>(), 0.5f);
  EXPECT_EQ(Compensate().Count(), 5);  // EN, Preset, Gain, DevicePtr, Level
}

TEST_F(ProcessorRoutingTest, RoutingNeverCopiesBetweenTypes) {
  // An int over the pointer record would be followed as a pointer later.
  CISParamGroup command;
  command.AddWithValue<int>("COMPENSATE:DevicePtr", 0x41414141);
  processor_.SetFunctionParams(&command);
  // The refused copy leaves the pointer whole and puts the warning on the function's group, the
  // side that was to receive the value.
  EXPECT_EQ(Compensate().Get<void*>("DevicePtr").Value<void*>(), &device_);
  EXPECT_THAT(Compensate().LastError(), ::testing::StartsWith("[WARNING]"));

  // The query goes the other way: its records are filled from the function's group. The starting
  // values 7 and 5 show what was left alone, while 0 becomes the stored 3. The warning now sits on
  // the query, which is the receiver this time.
  CISParamGroup query;
  query.AddWithValue<int>("COMPENSATE:DevicePtr", 7);
  query.AddWithValue<int>("COMPENSATE:Gain", 0);
  query.AddWithValue<int>("COMPENSATE:Absent", 5);
  processor_.GetFunctionParams(&query);
  EXPECT_EQ(query.Get<int>("COMPENSATE:DevicePtr").Value<int>(), 7);
  EXPECT_THAT(query.LastError(), ::testing::StartsWith("[WARNING]"));
  EXPECT_EQ(query.Get<int>("COMPENSATE:Gain").Value<int>(), 3);
  EXPECT_EQ(query.Get<int>("COMPENSATE:Absent").Value<int>(), 5);
}

TEST_F(ProcessorRoutingTest, NamesWithNothingAfterThePrefixAreSkipped) {
  CISParamGroup command;
  // Covers a name without a colon and a name that ends at the colon. Accepting the second would
  // add a record with an empty name to the renderer's group, which the record count would reveal.
  command.AddWithValue<int>("RENDERER", 1);
  command.AddWithValue<int>("RENDERER:", 2);
  command.AddWithValue<int>("COMPENSATE", 3);
  const int renderer_records = processor_.GetFunctionEntry(kRenderer)->params.Count();
  processor_.SetFunctionParams(&command);
  // The same names are skipped when reading, so the values in the command stay as they were.
  processor_.GetFunctionParams(&command);
  EXPECT_EQ(processor_.GetFunctionEntry(kRenderer)->params.Count(), renderer_records);
  EXPECT_EQ(Compensate().Count(), 4);
  EXPECT_EQ(command.Get<int>("RENDERER:").Value<int>(), 2);
}

TEST_F(ProcessorRoutingTest, RendererAndFunctionParams) {
  int overlay = 0;
  // Works without a render function being registered, because the renderer's entry exists from
  // construction.
  EXPECT_EQ(processor_.SetRendererParam(CISParamT<void*>("overlayCallback", &overlay)), 1);
  EXPECT_EQ(
      processor_.GetFunctionEntry(kRenderer)->params.Get<void*>("overlayCallback").Value<void*>(),
      &overlay);
  // No function is registered under 0x777, yet the entry can hold parameters. The second call
  // finds "Rows" and replaces 12 with 13.
  EXPECT_TRUE(processor_.SetFunctionParam<int>(0x777, CISParamT<int>("Rows", 12)));
  EXPECT_TRUE(processor_.SetFunctionParam<int>(0x777, CISParamT<int>("Rows", 13)));
  EXPECT_EQ(processor_.GetFunctionEntry(0x777)->params.Get<int>("Rows").Value<int>(), 13);
}

class RenderFunctionTest : public ProcessorChainTest {
 protected:
  // Sets the mode only and leaves Init to each test, because a routed "EN" takes effect at Init
  // and must be in place before it.
  void SetUp() override { ASSERT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderSimple)); }
  CISParamGroup& Renderer() { return processor_.GetFunctionEntry(kRenderer)->params; }
};

TEST_F(RenderFunctionTest, PublishesRatiosAndPassesPixelsUnchanged) {
  ASSERT_EQ(processor_.Init(), kISOk);
  CISImage frame(320, 480);
  for (int i = 0; i < 480; ++i) {
    // The cast wraps at 256, and each row starts 7 higher than the one before, so rows that were
    // shifted or swapped would show up in the comparison.
    for (int j = 0; j < 320; ++j) frame.Row(i)[j] = static_cast<unsigned char>(i * 7 + j);
  }
  input_.Push(frame);
  ASSERT_EQ(processor_.RunChain(nullptr), kISOk);
  // For this frame 320 / 480 gives 0.6667 and 480 / 320 gives 1.5. Unequal sides make the two
  // ratios differ, so swapped records would be noticed.
  EXPECT_FLOAT_EQ(Renderer().Get<float>("RATIO_X").Value<float>(), 0.6666667f);
  EXPECT_FLOAT_EQ(Renderer().Get<float>("RATIO_Y").Value<float>(), 1.5f);
  CISImage shown;
  ASSERT_EQ(output_.Pop(shown), kISOk);
  // The sizes are asserted first, since the byte comparison below reads 320 * 480 bytes from both
  // images.
  ASSERT_EQ(shown.Width(), 320);
  ASSERT_EQ(shown.Height(), 480);
  EXPECT_EQ(0, std::memcmp(shown.Data(), frame.Data(), 320 * 480));

  // No new frame: -786 and the ratios stay.
  CISFunctionRenderSimple render;
  CISFunctionEntry entry;
  // Called directly on an entry that was given no frame. The return comes before the ratios are
  // published, so no record is added.
  EXPECT_EQ(render.Process(&entry, nullptr), kISErrNoMoreItems);
  EXPECT_EQ(entry.params.Count(), 0);
}

TEST_F(RenderFunctionTest, DisabledByRoutedRecordAndReset) {
  // set_function_param then the reset's Init: frames pass by unchanged.
  CISParamGroup command;
  command.AddWithValue<bool>("RENDERER:EN", false);
  processor_.SetFunctionParams(&command);
  ASSERT_EQ(processor_.Init(), kISOk);
  input_.Push(Frame(4, 30, 10));
  ASSERT_EQ(processor_.RunChain(nullptr), kISOk);
  // The missing ratio record proves that the render function was skipped, not merely that it left
  // the pixels alone.
  EXPECT_EQ(Renderer().FindByName("RATIO_X"), nullptr);
  CISImage shown;
  ASSERT_EQ(output_.Pop(shown), kISOk);
  EXPECT_EQ(shown.TagA(), 4);
  EXPECT_EQ(shown.Width(), 30);
}

TEST_F(RenderFunctionTest, ExceptionGives781) {
  // A routed record of another type under "RATIO_X" makes the float Set throw.
  CISParamGroup command;
  // The renderer's group has no "RATIO_X" yet, so routing adds it as an int. The later Set with a
  // float then meets a record of another type, which is a critical error and throws.
  command.AddWithValue<int>("RENDERER:RATIO_X", 1);
  processor_.SetFunctionParams(&command);
  ASSERT_EQ(processor_.Init(), kISOk);
  input_.Push(Frame(1));
  // The exception comes back as an error code, unlike those thrown by the logging functions above,
  // where the pass returned the success it had stored before. Nothing is delivered in either case.
  EXPECT_EQ(processor_.RunChain(nullptr), kISErrFunctionFailed);
  CISImage shown;
  EXPECT_EQ(output_.Pop(shown), kISErrNoMoreItems);
}

}  // namespace
}  // namespace diag
