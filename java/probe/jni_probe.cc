// Natives of the JNI probe class: one scalar call and one array round trip,
// with the null and short-array checks every native of the kit makes.
#include <jni.h>

#include <vector>

#include "com_velmora_JniProbe.h"

namespace {
constexpr jint kInvalidParameters = -112;
}

extern "C" JNIEXPORT jint JNICALL Java_com_velmora_JniProbe_increment(JNIEnv*, jclass, jint value) {
  return value + 1;
}

extern "C" JNIEXPORT jint JNICALL Java_com_velmora_JniProbe_reverse(JNIEnv* env, jclass,
                                                                    jbyteArray in, jbyteArray out) {
  if (in == nullptr || out == nullptr) return kInvalidParameters;
  const jsize n = env->GetArrayLength(in);
  if (env->GetArrayLength(out) < n) return kInvalidParameters;
  std::vector<jbyte> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(in, 0, n, bytes.data());
  for (jsize i = 0; i < n / 2; ++i) std::swap(bytes[i], bytes[n - 1 - i]);
  env->SetByteArrayRegion(out, 0, n, bytes.data());
  return n;
}
