// The calls from capture and hot-plug threads into Java, against a JVM
// hosted in this process: what reaches Java, and that every failure path
// shows its message, gives its result, leaves no exception pending and
// leaves the worker thread detached.
#include "java/quillon/java_callbacks.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/thread.h"

namespace quillon_jni {
namespace {

constexpr const char* kPrefix = "com/velmora/testing/Callbacks$";

// One JVM for the process (a process can create only one); this thread
// stays attached to it.
JNIEnv* MainEnv() {
  static JNIEnv* env = []() -> JNIEnv* {
    static std::string class_path = std::string("-Djava.class.path=") + QUILLON_CALLBACK_JAR;
    std::array<JavaVMOption, 2> options{};
    options[0].optionString = class_path.data();
    options[1].optionString = const_cast<char*>("-Xcheck:jni");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    JavaVM* vm = nullptr;
    JNIEnv* made = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&made), &args) != JNI_OK) return nullptr;
    return made;
  }();
  return env;
}

// What one callback call left behind on its worker thread.
struct WorkerOutcome {
  int result = -1;
  jint env_after = JNI_OK;  // GetEnv on the worker after the call
};

class JavaCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = MainEnv();
    ASSERT_NE(env_, nullptr) << "cannot start a JVM";
    ASSERT_EQ(env_->GetJavaVM(&vm_), JNI_OK);
  }

  std::unique_ptr<CallbackTarget> Target(const std::string& simple_class, std::string method) {
    SetCallbackClassName(std::string(kPrefix) + simple_class);
    auto target = MakeCallbackTarget(env_, "QVS_StartCapturing", std::move(method));
    EXPECT_FALSE(env_->ExceptionCheck());
    return target;
  }

  // Runs `call` on a fresh thread, as a capture worker would.
  template <typename Call>
  WorkerOutcome OnWorker(Call call) {
    WorkerOutcome outcome;
    platform::Thread worker;
    worker.Start([&](std::stop_token) {
      outcome.result = call();
      void* env = nullptr;
      outcome.env_after = vm_->GetEnv(&env, JNI_VERSION_1_8);
    });
    worker.Join();
    return outcome;
  }

  int RecorderStatic(const char* field) {
    jclass type = env_->FindClass((std::string(kPrefix) + "Recorder").c_str());
    const jint value = env_->GetStaticIntField(type, env_->GetStaticFieldID(type, field, "I"));
    env_->DeleteLocalRef(type);
    return value;
  }

  JNIEnv* env_ = nullptr;
  JavaVM* vm_ = nullptr;
  std::vector<std::string> messages_;
  platform::ScopedMessageBoxHook hook_{[this](std::string_view title, std::string_view text) {
    EXPECT_TRUE(title.empty());
    messages_.emplace_back(text);
  }};
};

TEST_F(JavaCallbacksTest, FramesReachANewInstanceAndTheWorkerIsDetached) {
  auto target = Target("Recorder", "onFrame");
  ASSERT_NE(target, nullptr);
  const int frames_before = RecorderStatic("frames");
  std::vector<unsigned char> image(320 * 480, 1);
  image[7] = 9;
  const WorkerOutcome outcome =
      OnWorker([&] { return CaptureProc(nullptr, 1, image.data(), 320, 480, 500, target.get()); });
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.env_after, JNI_EDETACHED);
  EXPECT_EQ(RecorderStatic("frames"), frames_before + 1);
  EXPECT_EQ(RecorderStatic("lastWidth"), 320);
  EXPECT_EQ(RecorderStatic("lastPixelSum"), 320 * 480 + 8);
  EXPECT_TRUE(messages_.empty());
  ReleaseCallbackTarget(env_, std::move(target));
}

TEST_F(JavaCallbacksTest, ScannerIdArrivesAsSixtyFourChars) {
  SetCallbackClassName(std::string(kPrefix) + "Recorder");
  auto target = MakeCallbackTarget(env_, "QVS_SetScannerCallback", "onEvent");
  ASSERT_NE(target, nullptr);
  const WorkerOutcome outcome = OnWorker([&] { return ScannerEventProc("AB", 1, target.get()); });
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.env_after, JNI_EDETACHED);
  jclass type = env_->FindClass((std::string(kPrefix) + "Recorder").c_str());
  auto id = static_cast<jcharArray>(
      env_->GetStaticObjectField(type, env_->GetStaticFieldID(type, "lastId", "[C")));
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(env_->GetArrayLength(id), 64);
  std::array<jchar, 64> chars{};
  env_->GetCharArrayRegion(id, 0, 64, chars.data());
  EXPECT_EQ(chars[0], 'A');
  EXPECT_EQ(chars[1], 'B');
  for (size_t i = 2; i < chars.size(); ++i) EXPECT_EQ(chars[i], 0) << i;
  EXPECT_EQ(RecorderStatic("lastAttached"), 1);
  env_->DeleteLocalRef(id);
  env_->DeleteLocalRef(type);
  ReleaseCallbackTarget(env_, std::move(target));
}

// Every way a call into Java can fail: its result, its message (if the
// callback shows one), and always a detached worker.
struct FailureCase {
  const char* name;
  const char* simple_class;
  const char* method;
  bool scanner_event;
  int result;
  const char* message;  // nullptr: none
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CallbackFailureTest : public JavaCallbacksTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CallbackFailureTest, LeavesNoExceptionAndADetachedWorker) {
  const FailureCase& c = GetParam();
  auto target = Target(c.simple_class, c.method);
  ASSERT_NE(target, nullptr);
  std::vector<unsigned char> image(16 * 16, 0);
  const WorkerOutcome outcome = OnWorker([&] {
    return c.scanner_event ? ScannerEventProc("ID1", 0, target.get())
                           : CaptureProc(nullptr, 0, image.data(), 16, 16, 500, target.get());
  });
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.env_after, JNI_EDETACHED);
  if (c.message == nullptr) {
    EXPECT_TRUE(messages_.empty());
  } else {
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0], c.message);
  }
  ReleaseCallbackTarget(env_, std::move(target));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CallbackFailureTest,
    ::testing::Values(
        FailureCase{"FrameMethodMissing", "Recorder", "nope", false, 0, nullptr},
        FailureCase{"FrameMethodThrows", "Thrower", "onFrame", false, 1, nullptr},
        FailureCase{"FrameNoConstructor", "NoDefaultConstructor", "onFrame", false, 0, nullptr},
        FailureCase{"FrameConstructorThrows", "ThrowingConstructor", "onFrame", false, 0, nullptr},
        FailureCase{"EventMethodMissing", "Recorder", "nope", true, 0,
                    "Scanner callback - Cannot find method nope"},
        FailureCase{"EventMethodThrows", "Thrower", "onEvent", true, 1, nullptr},
        FailureCase{"EventNoConstructor", "NoDefaultConstructor", "onEvent", true, 0,
                    "Scanner callback - Cannot create function object"},
        FailureCase{"EventConstructorThrows", "ThrowingConstructor", "onEvent", true, 0,
                    "Scanner callback - Cannot create function object"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A capture start checks on the caller's thread that frames can reach the
// class and method at all; otherwise the capture would start and end at its
// first frame without a word. The message names the class and the cause.
TEST_F(JavaCallbacksTest, ClassesNoFrameCanReachAreRefusedWithTheirCause) {
  struct Row {
    const char* simple_class;
    const char* method;
    const char* cause;  // nullptr: usable
  };
  const Row rows[] = {
      {"Recorder", "onFrame", nullptr},
      {"Thrower", "onFrame", nullptr},
      {"Recorder", "nope", "it has no method nope(int, byte[], int, int, int)"},
      {"Recorder", "onEvent", "it has no method onEvent(int, byte[], int, int, int)"},
      {"NoDefaultConstructor", "onFrame", "it has no constructor without arguments"},
      {"Abstract", "onFrame", "it is abstract"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.simple_class) + "." + row.method);
    messages_.clear();
    auto target = Target(row.simple_class, row.method);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(CheckCaptureTarget(env_, "QVS_StartAutoCapture", *target), row.cause == nullptr);
    EXPECT_FALSE(env_->ExceptionCheck());
    if (row.cause == nullptr) {
      EXPECT_TRUE(messages_.empty());
    } else {
      const std::string text = std::string("QVS_StartAutoCapture - Cannot use class ") + kPrefix +
                               row.simple_class + ": " + row.cause;
      ASSERT_EQ(messages_.size(), 1U);
      EXPECT_EQ(messages_[0], text.substr(0, 127)) << "cut to the message buffer";
    }
    ReleaseCallbackTarget(env_, std::move(target));
  }
}

TEST_F(JavaCallbacksTest, WithoutAVmBothCallbacksEndWithTheirMessage) {
  unsigned char pixel = 0;
  EXPECT_EQ(CaptureProc(nullptr, 0, &pixel, 1, 1, 500, nullptr), 0);
  EXPECT_EQ(ScannerEventProc("AB", 1, nullptr), 0);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Java virtual machine not initialized",
                                                 "Java virtual machine not initialized"}));
}

TEST_F(JavaCallbacksTest, MissingClassIsNamedInFindClassForm) {
  SetCallbackClassName("a.b.C");
  EXPECT_EQ(CallbackClassName(), "a/b/C");
  EXPECT_EQ(MakeCallbackTarget(env_, "QVS_StartCapturing", "onFrame"), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(
      messages_,
      (std::vector<std::string>{"QVS_StartCapturing - Class not found (class name = a/b/C)"}));
}

TEST_F(JavaCallbacksTest, LongNamesAreCutToTheMessageBuffer) {
  SetCallbackClassName(std::string(200, 'x'));
  EXPECT_EQ(MakeCallbackTarget(env_, "QVS_StartAutoCapture", "onFrame"), nullptr);
  ASSERT_EQ(messages_.size(), 1U);
  EXPECT_EQ(messages_[0].size(), 127U);
}

TEST_F(JavaCallbacksTest, AThreadAlreadyAttachedStaysAttached) {
  auto target = Target("Thrower", "onFrame");
  ASSERT_NE(target, nullptr);
  unsigned char pixel = 0;
  // This thread made the JVM: the callback must neither detach it nor leave
  // the thrown exception pending on it.
  EXPECT_EQ(CaptureProc(nullptr, 0, &pixel, 1, 1, 500, target.get()), 1);
  EXPECT_FALSE(env_->ExceptionCheck());
  void* env = nullptr;
  EXPECT_EQ(vm_->GetEnv(&env, JNI_VERSION_1_8), JNI_OK);
  ReleaseCallbackTarget(env_, std::move(target));
}

// The hot-plug thread may be delivering an event to a target while the
// caller replaces or removes the callback: such a target stays usable until
// the retired targets are released (after QVS_Uninit).
TEST_F(JavaCallbacksTest, ReplacedAndRemovedEventTargetsStayUsableUntilReleased) {
  ScannerEventTargets& targets = ScannerEventTargets::Instance();
  const auto make = [&] {
    SetCallbackClassName(std::string(kPrefix) + "Recorder");
    auto target = MakeCallbackTarget(env_, "QVS_SetScannerCallback", "onEvent");
    EXPECT_NE(target, nullptr);
    return target;
  };
  auto first = make();
  auto second = make();
  CallbackTarget* first_raw = first.get();
  CallbackTarget* second_raw = second.get();
  targets.Replace(std::move(first));
  targets.Replace(std::move(second));  // the first is retired
  targets.RetireCurrent();             // and so is the second
  for (CallbackTarget* target : {first_raw, second_raw}) {
    const WorkerOutcome outcome = OnWorker([&] { return ScannerEventProc("LATE", 0, target); });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.env_after, JNI_EDETACHED);
    EXPECT_EQ(RecorderStatic("lastAttached"), 0);
  }
  EXPECT_TRUE(messages_.empty());
  targets.ReleaseRetired(env_);
  targets.ReleaseRetired(env_);  // nothing left: a second release does nothing
}

}  // namespace
}  // namespace quillon_jni
