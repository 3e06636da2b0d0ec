// JNI natives of com.velmora.QuillonSDK for the matcher API (QVM_): forwards
// to the shared matcher bodies, which Glyptor's natives use as well.
#include <jni.h>

#include "com_velmora_QuillonSDK.h"
#include "java/common/qvm_bodies.h"

namespace qvm = kit_jni::qvm;

extern "C" {

// In the exported name "_1" is JNI's escape for an underscore, so this binds to the Java method
// QVM_Create; a name that differs from the Java declaration still compiles but fails with
// UnsatisfiedLinkError when Java calls it. The new matcher goes back through a jlongArray because
// Java passes a long by value and the return value already carries the result code.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1Create(JNIEnv* env, jobject,
                                                               jlongArray matcher) {
  return qvm::Create(env, matcher);
}

// Takes the matcher as a plain jlong, not an array, so the caller's own variable keeps its old
// value after this call. The JNIEnv is left unnamed because the body needs no Java object.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1Delete(JNIEnv*, jobject, jlong matcher) {
  return qvm::Delete(matcher);
}

// The value travels in an int array here too, so setting and getting share one signature;
// exchanging the two bodies by mistake would still compile.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1SetParameter(JNIEnv* env, jobject,
                                                                     jlong matcher, jint id,
                                                                     jintArray value) {
  return qvm::SetParameter(env, matcher, id, value);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1GetParameter(JNIEnv* env, jobject,
                                                                     jlong matcher, jint id,
                                                                     jintArray value) {
  return qvm::GetParameter(env, matcher, id, value);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1SetTemplateType(JNIEnv*, jobject,
                                                                        jlong matcher, jint type) {
  return qvm::SetTemplateType(matcher, type);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1GetTemplateType(JNIEnv* env, jobject,
                                                                        jlong matcher,
                                                                        jintArray type) {
  return qvm::GetTemplateType(env, matcher, type);
}

// Needs no matcher, so a code can be turned into text even when there is none, as after a failed
// create. The text goes into the caller's byte array, since the return value is a result code.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1GetErrorString(JNIEnv* env, jobject,
                                                                       jint code, jbyteArray text) {
  return qvm::GetErrorString(env, code, text);
}

// There is no second array for a rotated copy: template_bytes is the one array through which bytes
// could go back to Java.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1RotateTemplate(JNIEnv* env, jobject,
                                                                       jlong matcher,
                                                                       jbyteArray template_bytes,
                                                                       jint size) {
  return qvm::RotateTemplate(env, matcher, template_bytes, size);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1Verify(JNIEnv* env, jobject, jlong matcher,
                                                               jbyteArray template1, jint size1,
                                                               jbyteArray template2, jint size2,
                                                               jintArray verified) {
  // Each size must stay next to its own template: the two pairs have the same types, so the
  // compiler would not notice a swap.
  return qvm::Verify(env, matcher, template1, size1, template2, size2, verified);
}

// Compared with QVM_Verify this adds a float array for the score, placed before the verified flag.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1VerifyEx(
    JNIEnv* env, jobject, jlong matcher, jbyteArray template1, jint size1, jbyteArray template2,
    jint size2, jfloatArray score, jintArray verified) {
  return qvm::VerifyEx(env, matcher, template1, size1, template2, size2, score, verified);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1Identify(
    JNIEnv* env, jobject, jlong matcher, jbyteArray probe, jint probe_size, jobjectArray gallery,
    jintArray sizes, jint count, jint timeout_ms, jintArray match_index) {
  // count and timeout_ms are both jint, and sizes and match_index both jintArray, so only their
  // order here tells them apart.
  return qvm::Identify(env, matcher, probe, probe_size, gallery, sizes, count, timeout_ms,
                       match_index);
}

// The signature equals that of QVM_Identify, so only the body called distinguishes the two.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1IdentifyMT(
    JNIEnv* env, jobject, jlong matcher, jbyteArray probe, jint probe_size, jobjectArray gallery,
    jintArray sizes, jint count, jint timeout_ms, jintArray match_index) {
  return qvm::IdentifyMT(env, matcher, probe, probe_size, gallery, sizes, count, timeout_ms,
                         match_index);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1IdentifyInit(JNIEnv* env, jobject,
                                                                     jlong matcher,
                                                                     jbyteArray probe,
                                                                     jint probe_size) {
  return qvm::IdentifyInit(env, matcher, probe, probe_size);
}

// Carries one candidate and no probe; the matcher is the only argument it shares with
// QVM_IdentifyInit, so both calls must name the same one.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1IdentifyNext(
    JNIEnv* env, jobject, jlong matcher, jbyteArray candidate, jint size, jintArray verified) {
  return qvm::IdentifyNext(env, matcher, candidate, size, verified);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVM_1AbortIdentify(JNIEnv*, jobject,
                                                                      jlong matcher) {
  return qvm::AbortIdentify(matcher);
}

}  // extern "C"
