// The matcher natives (QVM_) shared by every Java class that offers them:
// each body checks and copies its Java arguments, calls the QVM_ function of
// the same name and copies the results back when it returned 0. The classes'
// exported natives are one-line forwards to these, so Glyptor and QuillonSDK
// marshal matcher calls identically.
#pragma once

#include <jni.h>

namespace kit_jni::qvm {

jint Create(JNIEnv* env, jlongArray matcher);
jint Delete(jlong matcher);
jint SetParameter(JNIEnv* env, jlong matcher, jint id, jintArray value);
jint GetParameter(JNIEnv* env, jlong matcher, jint id, jintArray value);
jint SetTemplateType(jlong matcher, jint type);
jint GetTemplateType(JNIEnv* env, jlong matcher, jintArray type);
jint GetErrorString(JNIEnv* env, jint code, jbyteArray text);
jint RotateTemplate(JNIEnv* env, jlong matcher, jbyteArray template_bytes, jint size);
jint Verify(JNIEnv* env, jlong matcher, jbyteArray template1, jint size1, jbyteArray template2,
            jint size2, jintArray verified);
jint VerifyEx(JNIEnv* env, jlong matcher, jbyteArray template1, jint size1, jbyteArray template2,
              jint size2, jfloatArray score, jintArray verified);
jint Identify(JNIEnv* env, jlong matcher, jbyteArray probe, jint probe_size, jobjectArray gallery,
              jintArray sizes, jint count, jint timeout_ms, jintArray match_index);
jint IdentifyMT(JNIEnv* env, jlong matcher, jbyteArray probe, jint probe_size, jobjectArray gallery,
                jintArray sizes, jint count, jint timeout_ms, jintArray match_index);
jint IdentifyInit(JNIEnv* env, jlong matcher, jbyteArray probe, jint probe_size);
jint IdentifyNext(JNIEnv* env, jlong matcher, jbyteArray candidate, jint size, jintArray verified);
jint AbortIdentify(jlong matcher);

}  // namespace kit_jni::qvm
