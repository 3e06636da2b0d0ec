// What the Java layer of QuillonSDK costs, in a JVM this benchmark hosts:
//   BM_VerifyC            QVM_Verify called from C (the baseline)
//   BM_VerifyNative       the same pair through the library's JNI native,
//                         Java arrays in and out (copying both templates in,
//                         the result back); the difference to BM_VerifyC is
//                         the marshalling
//   BM_VerifyCRefused / BM_VerifyNativeRefused  the same with the null
//                         matcher, which QVM_Verify refuses at once: the
//                         native's time is then its marshalling alone
//                         (both templates copied in, the call, no result)
//   BM_CaptureProc        one 320 x 480 frame handed to a Java method from a
//                         capture thread: attach, a new byte[] and a new
//                         callback object, the call, detach (the main
//                         thread, which created the JVM, leaves it for this
//                         one; calls into Java from that primordial thread
//                         are no measure of a capture worker's)
// Arguments of the verify benchmarks: 1 genuine pair, 0 impostor pair.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/match/qvm_api.h"
#include "engine/match/testing/synthetic_fingers.h"
#include "java/quillon/java_callbacks.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 480;

// The signatures of the library's natives the benchmark calls.
using CreateNative = jint (*)(JNIEnv*, jobject, jlongArray);
using VerifyNative = jint (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jbyteArray, jint,
                              jintArray);

struct Pair {
  Bytes probe, genuine, impostor;
};

const Pair& Templates() {
  static const Pair pair = [] {
    std::mt19937 rng(3);
    const auto finger = engine::testing::MakeFinger(&rng, 40);
    Pair p;
    p.probe = engine::testing::ToCompactTemplate(
        engine::testing::MakeImpression(finger, engine::testing::ImpressionParams{}, &rng), 100);
    p.genuine = engine::testing::ToCompactTemplate(
        engine::testing::MakeImpression(finger, engine::testing::TypicalImpression(&rng), &rng),
        100);
    p.impostor =
        engine::testing::ToCompactTemplate(engine::testing::MakeStrangerImpression(&rng, 40), 100);
    return p;
  }();
  return pair;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "quillon_jni_bench: %s\n", what);
  std::exit(2);
}

// The process's JVM, created once on the main thread, which stays attached
// (a JVM is created only once per process).
struct Jvm {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  void* library = nullptr;
  CreateNative create = nullptr;
  VerifyNative verify = nullptr;
};

Jvm& TheJvm() {
  static Jvm jvm = [] {
    Jvm made;
    static std::string class_path = std::string("-Djava.class.path=") + QUILLON_BENCH_JAR;
    std::array<JavaVMOption, 1> options{};
    options[0].optionString = class_path.data();
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    if (JNI_CreateJavaVM(&made.vm, reinterpret_cast<void**>(&made.env), &args) != JNI_OK) {
      Fail("cannot start a JVM");
    }
    made.library = dlopen(QUILLON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (made.library == nullptr) Fail(dlerror());
    made.create = reinterpret_cast<CreateNative>(
        dlsym(made.library, "Java_com_velmora_QuillonSDK_QVM_1Create"));
    made.verify = reinterpret_cast<VerifyNative>(
        dlsym(made.library, "Java_com_velmora_QuillonSDK_QVM_1Verify"));
    if (made.create == nullptr || made.verify == nullptr) Fail("natives not exported");
    return made;
  }();
  return jvm;
}

jbyteArray JavaBytes(JNIEnv* env, const Bytes& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

void BM_VerifyC(benchmark::State& state) {
  const Pair& p = Templates();
  const Bytes& other = state.range(0) == 1 ? p.genuine : p.impostor;
  void* matcher = nullptr;
  if (QVM_Create(&matcher) != QVM_OK) Fail("QVM_Create");
  int verified = -1;
  for (auto _ : state) {
    QVM_Verify(matcher, p.probe.data(), static_cast<int>(p.probe.size()), other.data(),
               static_cast<int>(other.size()), &verified);
    benchmark::DoNotOptimize(verified);
  }
  state.counters["verified"] = verified;
  QVM_Delete(matcher);
}
BENCHMARK(BM_VerifyC)->Arg(1)->Arg(0);

void BM_VerifyNative(benchmark::State& state) {
  Jvm& jvm = TheJvm();
  JNIEnv* env = jvm.env;
  const Pair& p = Templates();
  const Bytes& other = state.range(0) == 1 ? p.genuine : p.impostor;
  jlongArray matcher = env->NewLongArray(1);
  // The natives do not look at their object; the library's own matcher is
  // made through its native, as a Java caller would.
  if (jvm.create(env, nullptr, matcher) != QVM_OK) Fail("QVM_Create native");
  jlong handle = 0;
  env->GetLongArrayRegion(matcher, 0, 1, &handle);
  jbyteArray probe = JavaBytes(env, p.probe);
  jbyteArray candidate = JavaBytes(env, other);
  jintArray verified = env->NewIntArray(1);
  for (auto _ : state) {
    const jint result = jvm.verify(env, nullptr, handle, probe, static_cast<jint>(p.probe.size()),
                                   candidate, static_cast<jint>(other.size()), verified);
    benchmark::DoNotOptimize(result);
  }
  jint value = -1;
  env->GetIntArrayRegion(verified, 0, 1, &value);
  state.counters["verified"] = value;
  env->DeleteLocalRef(verified);
  env->DeleteLocalRef(candidate);
  env->DeleteLocalRef(probe);
  env->DeleteLocalRef(matcher);
}
BENCHMARK(BM_VerifyNative)->Arg(1)->Arg(0);

void BM_VerifyCRefused(benchmark::State& state) {
  const Pair& p = Templates();
  int verified = -1;
  for (auto _ : state) {
    const int result = QVM_Verify(nullptr, p.probe.data(), static_cast<int>(p.probe.size()),
                                  p.genuine.data(), static_cast<int>(p.genuine.size()), &verified);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_VerifyCRefused);

void BM_VerifyNativeRefused(benchmark::State& state) {
  Jvm& jvm = TheJvm();
  JNIEnv* env = jvm.env;
  const Pair& p = Templates();
  jbyteArray probe = JavaBytes(env, p.probe);
  jbyteArray candidate = JavaBytes(env, p.genuine);
  jintArray verified = env->NewIntArray(1);
  for (auto _ : state) {
    const jint result = jvm.verify(env, nullptr, 0, probe, static_cast<jint>(p.probe.size()),
                                   candidate, static_cast<jint>(p.genuine.size()), verified);
    benchmark::DoNotOptimize(result);
  }
  state.counters["template_bytes"] = static_cast<double>(p.probe.size() + p.genuine.size());
  env->DeleteLocalRef(verified);
  env->DeleteLocalRef(candidate);
  env->DeleteLocalRef(probe);
}
BENCHMARK(BM_VerifyNativeRefused);

std::unique_ptr<quillon_jni::CallbackTarget> FrameSinkTarget(JNIEnv* env) {
  quillon_jni::SetCallbackClassName("com.velmora.bench.FrameSink");
  auto target = quillon_jni::MakeCallbackTarget(env, "QVS_StartCapturing", "onFrame");
  if (target == nullptr) Fail("FrameSink not found");
  return target;
}

// The main thread leaves the JVM for this one, so every call attaches and
// detaches it, as on a capture worker.
void BM_CaptureProc(benchmark::State& state) {
  Jvm& jvm = TheJvm();
  static std::unique_ptr<quillon_jni::CallbackTarget> target = FrameSinkTarget(jvm.env);
  std::vector<unsigned char> frame(kFrameWidth * kFrameHeight, 128);
  if (jvm.vm->DetachCurrentThread() != JNI_OK) Fail("cannot detach the main thread");
  for (auto _ : state) {
    const int result =
        CaptureProc(nullptr, 1, frame.data(), kFrameWidth, kFrameHeight, 500, target.get());
    if (result != 1) Fail("CaptureProc refused a frame");
  }
  if (jvm.vm->AttachCurrentThread(reinterpret_cast<void**>(&jvm.env), nullptr) != JNI_OK) {
    Fail("cannot attach the main thread again");
  }
}
BENCHMARK(BM_CaptureProc);

}  // namespace

BENCHMARK_MAIN();
