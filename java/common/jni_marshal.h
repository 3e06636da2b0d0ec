// Moves Java arguments into native memory and results back, for the natives
// of every Java class of the kit (Glyptor, QuillonSDK).
//
// Every check happens before the C-level call, so a null or short Java array
// gives a result code instead of a pending Java exception or a native
// overrun, and outputs are written back only for result 0. Native blocks are
// std::vectors: they free themselves on every path.
#pragma once

#include <jni.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kit_jni {

inline constexpr jint kOk = 0;
inline constexpr jint kError = -1;
inline constexpr jint kNotSupported = -111;
inline constexpr jint kInvalidParameters = -112;

// Runs one native body; no exception ever crosses into the JVM. A native
// that cannot allocate its blocks reports kNotSupported.
template <typename Body>
jint Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kNotSupported;
  } catch (...) {
    return kError;
  }
}

inline void* ToHandle(jlong handle) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

inline jlong FromHandle(void* handle) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(handle));
}

// Length of a Java array; -1 for a null reference.
inline jsize LengthOf(JNIEnv* env, jarray array) {
  return array == nullptr ? -1 : env->GetArrayLength(array);
}

// True for a one-element (or longer) output array.
inline bool IsOutput(JNIEnv* env, jarray array) { return LengthOf(env, array) >= 1; }

template <typename... Arrays>
bool AreOutputs(JNIEnv* env, Arrays... arrays) {
  return (IsOutput(env, arrays) && ...);
}

// The first `count` bytes of a Java array in a native block one byte longer
// (callers that treat the block as text find a terminator); nullopt when the
// array is null, `count` is negative or the array is shorter.
inline std::optional<std::vector<uint8_t>> CopyIn(JNIEnv* env, jbyteArray array, int64_t count) {
  if (count < 0 || LengthOf(env, array) < count) return std::nullopt;
  std::vector<uint8_t> block(static_cast<size_t>(count) + 1, 0);
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(count),
                          reinterpret_cast<jbyte*>(block.data()));
  return block;
}

// Copies `count` bytes back; the caller checked the array's length.
inline void CopyOut(JNIEnv* env, jbyteArray array, const uint8_t* bytes, int count) {
  env->SetByteArrayRegion(array, 0, count, reinterpret_cast<const jbyte*>(bytes));
}

inline void SetInt(JNIEnv* env, jintArray array, jint value) {
  env->SetIntArrayRegion(array, 0, 1, &value);
}

inline void SetLong(JNIEnv* env, jlongArray array, jlong value) {
  env->SetLongArrayRegion(array, 0, 1, &value);
}

inline jint GetInt(JNIEnv* env, jintArray array) {
  jint value = 0;
  env->GetIntArrayRegion(array, 0, 1, &value);
  return value;
}

// A Java string as modified UTF-8 text; nullopt for a null reference.
inline std::optional<std::string> Utf(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::nullopt;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return std::nullopt;  // out of memory; the JVM has thrown
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

// A Java string as modified UTF-8 text that fits a native buffer of
// `buffer_size` bytes with its terminator; nullopt for a null reference or a
// longer text. The length is checked before anything is copied, so a long or
// non-ASCII text can never overrun the buffer.
inline std::optional<std::string> BoundedUtf(JNIEnv* env, jstring text, size_t buffer_size) {
  if (text == nullptr) return std::nullopt;
  const jsize bytes = env->GetStringUTFLength(text);
  if (bytes < 0 || static_cast<size_t>(bytes) + 1 > buffer_size) return std::nullopt;
  // Room for the terminator the JVM may write after the characters.
  std::string copy(static_cast<size_t>(bytes) + 1, '\0');
  env->GetStringUTFRegion(text, 0, env->GetStringLength(text), copy.data());
  copy.resize(static_cast<size_t>(bytes));
  return copy;
}

inline void SetFloat(JNIEnv* env, jfloatArray array, jfloat value) {
  env->SetFloatArrayRegion(array, 0, 1, &value);
}

// Copies a C text without its terminator into a Java array that holds it.
inline jint CopyTextOut(JNIEnv* env, jbyteArray array, const char* text) {
  const auto length = static_cast<jsize>(std::char_traits<char>::length(text));
  if (LengthOf(env, array) < length) return kError;
  CopyOut(env, array, reinterpret_cast<const uint8_t*>(text), length);
  return kOk;
}

}  // namespace kit_jni
