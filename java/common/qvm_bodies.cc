#include "java/common/qvm_bodies.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/match/qvm_api.h"
#include "java/common/jni_marshal.h"

namespace kit_jni::qvm {
namespace {

// Larger than any value or text a matcher parameter writes.
constexpr size_t kMatcherParameterArea = 256;
// Larger than any matcher result text with its terminator.
constexpr size_t kMatcherTextSize = 136;

// Gallery templates copied out of a byte[][]: one block per template and
// the pointer and size arrays the identify functions take.
struct Gallery {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<const uint8_t*> pointers;
  std::vector<int> sizes;
};

std::optional<Gallery> CopyGallery(JNIEnv* env, jobjectArray gallery, jintArray sizes, jint count) {
  if (count < 0 || LengthOf(env, sizes) < count || LengthOf(env, gallery) < count) {
    return std::nullopt;
  }
  Gallery copy;
  copy.sizes.resize(static_cast<size_t>(count) + 1);
  if (count > 0) env->GetIntArrayRegion(sizes, 0, count, copy.sizes.data());
  copy.blocks.reserve(static_cast<size_t>(count));
  for (jint i = 0; i < count; ++i) {
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(gallery, i));
    auto block = CopyIn(env, element, copy.sizes[static_cast<size_t>(i)]);
    if (element != nullptr) env->DeleteLocalRef(element);
    if (!block) return std::nullopt;
    copy.blocks.push_back(std::move(*block));
  }
  for (auto& block : copy.blocks) copy.pointers.push_back(block.data());
  copy.pointers.push_back(nullptr);
  return copy;
}

using IdentifyFunction = int (*)(void*, const uint8_t*, int, const uint8_t* const*, const int*, int,
                                 int, int*);

jint RunIdentify(JNIEnv* env, IdentifyFunction identify, jlong matcher, jbyteArray probe,
                 jint probe_size, jobjectArray gallery, jintArray sizes, jint count,
                 jint timeout_ms, jintArray match_index) {
  return Guarded([&] {
    const auto probe_bytes = CopyIn(env, probe, probe_size);
    if (!probe_bytes || !IsOutput(env, match_index)) return kInvalidParameters;
    auto templates = CopyGallery(env, gallery, sizes, count);
    if (!templates) return kInvalidParameters;
    int index = -1;
    const int result =
        identify(ToHandle(matcher), probe_bytes->data(), probe_size, templates->pointers.data(),
                 templates->sizes.data(), count, timeout_ms, &index);
    if (result == kOk) SetInt(env, match_index, index);
    return result;
  });
}

}  // namespace

jint Create(JNIEnv* env, jlongArray matcher) {
  return Guarded([&] {
    if (!IsOutput(env, matcher)) return kInvalidParameters;
    void* made = nullptr;
    const int result = QVM_Create(&made);
    if (result == kOk) SetLong(env, matcher, FromHandle(made));
    return result;
  });
}

jint Delete(jlong matcher) {
  return Guarded([&] { return QVM_Delete(ToHandle(matcher)); });
}

jint SetParameter(JNIEnv* env, jlong matcher, jint id, jintArray value) {
  return Guarded([&] {
    if (!IsOutput(env, value)) return kInvalidParameters;
    // The int followed by a zero byte, as a text parameter would end.
    const struct {
      jint value;
      uint8_t terminator;
    } area{GetInt(env, value), 0};
    return QVM_SetParameter(ToHandle(matcher), id, &area.value);
  });
}

jint GetParameter(JNIEnv* env, jlong matcher, jint id, jintArray value) {
  return Guarded([&] {
    if (!IsOutput(env, value)) return kInvalidParameters;
    std::array<uint8_t, kMatcherParameterArea> area{};
    const int result = QVM_GetParameter(ToHandle(matcher), id, area.data());
    if (result != kOk) return result;
    jint first_bytes = 0;  // machine byte order, so texts arrive as their first four bytes
    std::memcpy(&first_bytes, area.data(), sizeof first_bytes);
    SetInt(env, value, first_bytes);
    return kOk;
  });
}

jint SetTemplateType(jlong matcher, jint type) {
  return Guarded([&] { return QVM_SetTemplateType(ToHandle(matcher), type); });
}

jint GetTemplateType(JNIEnv* env, jlong matcher, jintArray type) {
  return Guarded([&] {
    if (!IsOutput(env, type)) return kInvalidParameters;
    int value = 0;
    const int result = QVM_GetTemplateType(ToHandle(matcher), &value);
    if (result == kOk) SetInt(env, type, value);
    return result;
  });
}

jint GetErrorString(JNIEnv* env, jint code, jbyteArray text) {
  return Guarded([&] {
    if (text == nullptr) return kInvalidParameters;
    std::array<char, kMatcherTextSize> buffer{};
    const int result = QVM_GetErrorString(code, buffer.data());
    buffer.back() = '\0';
    if (result != kOk) return result;
    return CopyTextOut(env, text, buffer.data());
  });
}

jint RotateTemplate(JNIEnv* env, jlong matcher, jbyteArray template_bytes, jint size) {
  return Guarded([&] {
    auto bytes = CopyIn(env, template_bytes, size);
    if (!bytes) return kInvalidParameters;
    const int result = QVM_RotateTemplate(ToHandle(matcher), bytes->data(), size);
    if (result == kOk) CopyOut(env, template_bytes, bytes->data(), size);
    return result;
  });
}

jint Verify(JNIEnv* env, jlong matcher, jbyteArray template1, jint size1, jbyteArray template2,
            jint size2, jintArray verified) {
  return Guarded([&] {
    const auto first = CopyIn(env, template1, size1);
    const auto second = CopyIn(env, template2, size2);
    if (!first || !second || !IsOutput(env, verified)) return kInvalidParameters;
    int match = 0;
    const int result =
        QVM_Verify(ToHandle(matcher), first->data(), size1, second->data(), size2, &match);
    if (result == kOk) SetInt(env, verified, match);
    return result;
  });
}

jint VerifyEx(JNIEnv* env, jlong matcher, jbyteArray template1, jint size1, jbyteArray template2,
              jint size2, jfloatArray score, jintArray verified) {
  return Guarded([&] {
    const auto first = CopyIn(env, template1, size1);
    const auto second = CopyIn(env, template2, size2);
    if (!first || !second || !AreOutputs(env, score, verified)) return kInvalidParameters;
    int match = 0;
    float value = 0.0F;
    const int result = QVM_VerifyEx(ToHandle(matcher), first->data(), size1, second->data(), size2,
                                    &value, &match);
    if (result != kOk) return result;
    SetInt(env, verified, match);
    SetFloat(env, score, value);
    return kOk;
  });
}

jint Identify(JNIEnv* env, jlong matcher, jbyteArray probe, jint probe_size, jobjectArray gallery,
              jintArray sizes, jint count, jint timeout_ms, jintArray match_index) {
  return RunIdentify(env, QVM_Identify, matcher, probe, probe_size, gallery, sizes, count,
                     timeout_ms, match_index);
}

jint IdentifyMT(JNIEnv* env, jlong matcher, jbyteArray probe, jint probe_size, jobjectArray gallery,
                jintArray sizes, jint count, jint timeout_ms, jintArray match_index) {
  return RunIdentify(env, QVM_IdentifyMT, matcher, probe, probe_size, gallery, sizes, count,
                     timeout_ms, match_index);
}

jint IdentifyInit(JNIEnv* env, jlong matcher, jbyteArray probe, jint probe_size) {
  return Guarded([&] {
    const auto bytes = CopyIn(env, probe, probe_size);
    if (!bytes) return kInvalidParameters;
    return QVM_IdentifyInit(ToHandle(matcher), bytes->data(), probe_size);
  });
}

jint IdentifyNext(JNIEnv* env, jlong matcher, jbyteArray candidate, jint size, jintArray verified) {
  return Guarded([&] {
    const auto bytes = CopyIn(env, candidate, size);
    if (!bytes || !IsOutput(env, verified)) return kInvalidParameters;
    int match = 0;
    const int result = QVM_IdentifyNext(ToHandle(matcher), bytes->data(), size, &match);
    if (result == kOk) SetInt(env, verified, match);
    return result;
  });
}

jint AbortIdentify(jlong matcher) {
  return Guarded([&] { return QVM_AbortIdentify(ToHandle(matcher)); });
}

}  // namespace kit_jni::qvm
