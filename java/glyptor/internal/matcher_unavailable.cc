// Stand-in for a tree without the matcher: every QVM_ function reports that
// it is not supported, and the error texts are those of the matcher table
// that the natives can reach without it.
#include <cstring>

#include "java/glyptor/internal/matcher_api.h"

namespace {
constexpr int kNotSupported = -111;
}

extern "C" {

int QVM_Create(void** matcher) {
  if (matcher != nullptr) *matcher = nullptr;
  return kNotSupported;
}
int QVM_Delete(void*) { return kNotSupported; }
int QVM_SetParameter(void*, int, void*) { return kNotSupported; }
int QVM_GetParameter(void*, int, void*) { return kNotSupported; }
int QVM_SetTemplateType(void*, int) { return kNotSupported; }
int QVM_GetTemplateType(void*, int*) { return kNotSupported; }
int QVM_GetErrorString(int, char* text) {
  if (text != nullptr) std::strcpy(text, "Undefined status");
  return -1;
}
int QVM_Verify(void*, const unsigned char*, int, const unsigned char*, int, int*) {
  return kNotSupported;
}
int QVM_Identify(void*, const unsigned char*, int, unsigned char**, int*, int, int, int*) {
  return kNotSupported;
}
int QVM_IdentifyMT(void*, const unsigned char*, int, unsigned char**, int*, int, int, int*) {
  return kNotSupported;
}
int QVM_IdentifyInit(void*, const unsigned char*, int) { return kNotSupported; }
int QVM_IdentifyNext(void*, const unsigned char*, int, int*) { return kNotSupported; }
int QVM_RotateTemplate(void*, unsigned char*, int) { return kNotSupported; }
int QVM_AbortIdentify(void*) { return kNotSupported; }

}  // extern "C"
