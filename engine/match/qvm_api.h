/* The matcher API: compares fingerprint templates one to one (verify) and
 * one to many (identify), on the calling thread or with one worker thread.
 *
 *   void* matcher = nullptr;
 *   QVM_Create(&matcher);
 *   int level = 5;
 *   QVM_SetParameter(matcher, QVM_PARAM_SECURITY_LEVEL, &level);
 *   int verified = 0;
 *   QVM_Verify(matcher, t1, size1, t2, size2, &verified);
 *   QVM_Delete(matcher);
 *
 * Every function returns a result code (QVM_OK or a negative QVM_ERR_ code;
 * QVM_GetErrorString gives its text). Unknown or deleted handles and null
 * required pointers give QVM_ERR_INVALID_PARAMETERS.
 *
 * Thread-safety: the matching calls (QVM_Verify, QVM_VerifyEx, QVM_Identify,
 * QVM_IdentifyMT, QVM_IdentifyNext) may run on one handle from several
 * threads at once; QVM_AbortIdentify may be called from any thread and stops
 * every identification running on the handle.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVM_OK 0
#define QVM_ERROR (-1)
#define QVM_ERR_NOT_SUPPORTED (-111)
#define QVM_ERR_INVALID_PARAMETERS (-112)
#define QVM_ERR_DATA_CORRUPTED (-113)
#define QVM_ERR_MATCH_TIMEOUT (-401)
#define QVM_ERR_MATCH_ABORTED (-402)
#define QVM_ERR_TEMPLATE_TYPE_NOT_MATCH (-411)

#define QVM_PARAM_VERSION 210        /* get: 23-byte version text */
#define QVM_PARAM_NOTICE 211         /* get: 32-byte notice text */
#define QVM_PARAM_FAST_MODE 301      /* 0 or 1, default 1 */
#define QVM_PARAM_SECURITY_LEVEL 302 /* 1..7, default 4 */
#define QVM_PARAM_ISO_TEMPLATE 311   /* 0 or 1; selects template type 2002 or 2001 */
#define QVM_PARAM_AUTO_ROTATE 321    /* 0 or 1: retry with the probe turned by 180 degrees */

/* Longest text QVM_GetErrorString writes, terminator included. */
#define QVM_ERROR_TEXT_SIZE 31

int QVM_Create(void** handle);
int QVM_Delete(void* handle);
int QVM_SetParameter(void* handle, int id, const int* value);
int QVM_GetParameter(void* handle, int id, void* value);
int QVM_SetTemplateType(void* handle, int type);
int QVM_GetTemplateType(void* handle, int* type);
int QVM_GetErrorString(int code, char* text);
int QVM_RotateTemplate(void* handle, uint8_t* bytes, int size);
int QVM_AbortIdentify(void* handle);

int QVM_Verify(void* handle, const uint8_t* template1, int size1, const uint8_t* template2,
               int size2, int* verified);
int QVM_VerifyEx(void* handle, const uint8_t* template1, int size1, const uint8_t* template2,
                 int size2, float* score, int* verified);
/* Identification tries the gallery templates in order of key-byte distance
 * to the probe (ties in the caller's order), not in the caller's order:
 * index receives the caller's position of the first template in that order
 * that matches, or -1. A template the intake refuses ends the call with its
 * code when no template before it in that order matched. timeout is in ms,
 * 0 for none; QVM_ERR_MATCH_TIMEOUT and QVM_ERR_MATCH_ABORTED end the call
 * between templates, after one that did not match. With autoRotate, a call
 * that found nothing runs again with the probe turned by 180 degrees. */
int QVM_Identify(void* handle, const uint8_t* probe, int probeSize, const uint8_t* const* gallery,
                 const int* sizes, int count, int timeout, int* index);
/* As QVM_Identify, with the ordered gallery shared between the calling thread
 * (positions 0, 2, 4, ...) and one worker thread (1, 3, 5, ...). The answer
 * does not depend on thread timing: the call ends with what is found at the
 * lowest position, so with several mates the first one in key order is
 * reported, as QVM_Identify reports it. Unlike QVM_Identify it runs no
 * clean-up of suspicious minutiae, and templates that the intake refuses end
 * the call only on the calling thread's positions; the worker skips them.
 * Both threads watch the timeout and QVM_AbortIdentify, so either may end
 * the call with QVM_ERR_MATCH_TIMEOUT or QVM_ERR_MATCH_ABORTED. */
int QVM_IdentifyMT(void* handle, const uint8_t* probe, int probeSize, const uint8_t* const* gallery,
                   const int* sizes, int count, int timeout, int* index);
int QVM_IdentifyInit(void* handle, const uint8_t* probe, int probeSize);
int QVM_IdentifyNext(void* handle, const uint8_t* candidate, int size, int* verified);

#ifdef __cplusplus
}
#endif
