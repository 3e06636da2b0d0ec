// The matcher API (QVM_) as the Glyptor natives call it: matcher handles,
// parameters, template type, result texts, verification and identification.
#pragma once

extern "C" {

// The matcher comes back through the pointer, and every other call here except QVM_GetErrorString
// takes it as its first argument.
int QVM_Create(void** matcher);
int QVM_Delete(void* matcher);
int QVM_SetParameter(void* matcher, int id, void* value);
int QVM_GetParameter(void* matcher, int id, void* value);
int QVM_SetTemplateType(void* matcher, int type);
int QVM_GetTemplateType(void* matcher, int* type);
// Takes no buffer size, so the caller must supply room for the longest text plus its terminating
// zero.
int QVM_GetErrorString(int code, char* text);
int QVM_Verify(void* matcher, const unsigned char* template1, int size1,
               const unsigned char* template2, int size2, int* verified);
// gallery and gallery_sizes run in parallel: entry i of one points to a template, entry i of the
// other gives its length, for gallery_count entries.
int QVM_Identify(void* matcher, const unsigned char* probe, int probe_size, unsigned char** gallery,
                 int* gallery_sizes, int gallery_count, int timeout_ms, int* match_index);
int QVM_IdentifyMT(void* matcher, const unsigned char* probe, int probe_size,
                   unsigned char** gallery, int* gallery_sizes, int gallery_count, int timeout_ms,
                   int* match_index);
int QVM_IdentifyInit(void* matcher, const unsigned char* probe, int probe_size);
int QVM_IdentifyNext(void* matcher, const unsigned char* candidate, int size, int* verified);
int QVM_RotateTemplate(void* matcher, unsigned char* template_bytes, int size);
int QVM_AbortIdentify(void* matcher);

}  // extern "C"
