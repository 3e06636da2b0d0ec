/* The scanner API: finds the attached scanners, keeps them in one table of
 * at most 50, captures images from them (single, streaming, automatic),
 * turns the images into templates and reads and writes their settings.
 *
 *   QVS_Init();
 *   int count = 0;
 *   QVS_GetScannerNumber(&count);
 *   void* scanner = NULL;
 *   QVS_GetScannerHandle(0, &scanner);
 *   if (QVS_CaptureSingleImage(scanner) == QVS_OK) { ... QVS_GetCaptureImageBuffer ... }
 *   QVS_Uninit();
 *
 * A handle names a table position, not a scanner: when a scanner is removed,
 * the scanners behind it move up one position, so callers look their handles
 * up again (by index or by ID) after every removal. Capture callbacks are
 * handed the position their scanner holds at the time of the call.
 *
 * Every function returns a result code (QVS_OK or a negative code;
 * QVS_GetErrorString gives its text). QVS_Init, QVS_Uninit and QVS_Update
 * are not to be called concurrently with other calls, nor from a capture
 * callback; every other function may be called from any thread.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QVS_OK 0
#define QVS_ERROR (-1)
#define QVS_ERR_DEVICE_NOT_RESPONDING (-10)
#define QVS_ERR_CAPTURE_TIMEOUT (-11)
#define QVS_ERR_USB_TIMEOUT (-12)
#define QVS_ERR_NOT_SUPPORTED (-111)
#define QVS_ERR_INVALID_PARAMETERS (-112)
#define QVS_ERR_UNKNOWN_TEMPLATE_FORMAT (-120)
#define QVS_ERR_CANNOT_DECRYPT (-121)
#define QVS_ERR_ALREADY_INITIALIZED (-201)
#define QVS_ERR_NOT_INITIALIZED (-202)
#define QVS_ERR_DEVICE_NUMBER_EXCEED (-203)
#define QVS_ERR_LOAD_SCANNER_LIBRARY (-204)
#define QVS_ERR_CAPTURE_RUNNING (-211)
#define QVS_ERR_CAPTURE_FAILED (-212)
#define QVS_ERR_FAKE_FINGER (-221)
#define QVS_ERR_FINGER_ON_SENSOR (-231)
#define QVS_ERR_NOT_GOOD_IMAGE (-301)
#define QVS_ERR_EXTRACTION_FAILED (-302)
#define QVS_ERR_CORE_NOT_DETECTED (-351)

#define QVS_SCANNER_ADAPTER 1001
#define QVS_SCANNER_TYPE1 1002
#define QVS_SCANNER_TYPE2 1003
#define QVS_SCANNER_TYPE3 1004
#define QVS_SCANNER_TYPE5 1005
#define QVS_SCANNER_TYPE4 1006
#define QVS_SCANNER_TYPE6 1007
#define QVS_SCANNER_TYPE7 1008
#define QVS_SCANNER_NETWORK 1010

#define QVS_PARAM_TIMEOUT 201
#define QVS_PARAM_BRIGHTNESS 202
#define QVS_PARAM_SENSITIVITY 203
#define QVS_PARAM_SERIAL 204
#define QVS_PARAM_STREAM_FINGER_CHECK 205
#define QVS_PARAM_VERSION 210
#define QVS_PARAM_NOTICE 211
#define QVS_PARAM_EXPOSURE 212
#define QVS_PARAM_IMAGE_SIZE_MODE 220
#define QVS_PARAM_DEVICE_STATE_MODE 221
#define QVS_PARAM_OPTION_230 230
#define QVS_PARAM_FINGER_ON_CHECK 240
#define QVS_PARAM_DETECT_CORE 301
#define QVS_PARAM_TEMPLATE_SIZE 302
#define QVS_PARAM_MINUTIAE_SELECTION 303
#define QVS_PARAM_ISO_TEMPLATE 311
#define QVS_PARAM_FAKE_LEVEL 312
#define QVS_PARAM_FAKE_MODEL_ENABLED 313
#define QVS_PARAM_FAKE_MODEL_PATH 314
#define QVS_PARAM_OPTION_321 321
#define QVS_PARAM_LANGUAGE 401
#define QVS_PARAM_QUALITY_MODE 402
#define QVS_PARAM_LOG_MODE 403
#define QVS_PARAM_LOG_FILE 404
#define QVS_PARAM_ENCRYPTION_MODE 405
#define QVS_PARAM_NFIQ_MODULE 406

#define QVS_TEMPLATE_COMPACT 2001
#define QVS_TEMPLATE_ISO 2002
#define QVS_TEMPLATE_ANSI 2003
#define QVS_TEMPLATE_COMPACT_CARD 2004
#define QVS_TEMPLATE_NORMAL_CARD 2005

/* Longest text QVS_GetErrorString writes, terminator included. */
#define QVS_ERROR_TEXT_SIZE 46
/* Longest scanner ID QVS_GetScannerID writes, terminator included. */
#define QVS_SCANNER_ID_SIZE 33

/* Called on the capture worker for every frame; return 1 to go on, any
 * other value to end the capture. image is the scanner's image buffer.
 * user must stay valid until the capture has ended (QVS_IsCapturing reads
 * 0), which may be a little after QVS_AbortCapturing has returned. */
typedef int (*QVS_CaptureCallback)(void* handle, int fingerOn, unsigned char* image, int width,
                                   int height, int resolution, void* user);

int QVS_Init(void);
int QVS_Uninit(void);
int QVS_Update(void);

int QVS_GetScannerNumber(int* number);
int QVS_GetScannerHandle(int index, void** handle);
int QVS_GetScannerHandleByID(const char* id, void** handle);
int QVS_GetScannerIndex(void* handle, int* index);
int QVS_GetScannerID(void* handle, char* id);
int QVS_GetScannerType(void* handle, int* type);
int QVS_IsSensorOn(void* handle, int* on);
int QVS_IsCapturing(void* handle, int* capturing);

int QVS_CaptureSingleImage(void* handle);
int QVS_StartCapturing(void* handle, QVS_CaptureCallback callback, void* user);
int QVS_StartAutoCapture(void* handle, QVS_CaptureCallback callback, void* user);
/* QVS_AbortCapturing asks the scanner's capture to stop and returns at
   once: it never waits, so it may be called from any thread and from any
   capture callback, for the callback's own scanner or another.
   The capture it ends is the one that has claimed the scanner when the abort
   comes. A capture claims it inside its start call (QVS_StartCapturing,
   QVS_StartAutoCapture, QVS_CaptureSingleImage), before its device has
   begun; from then on an abort ends it, even while the start is still
   running on another thread (that start then returns 0 and its capture ends
   before its first callback, or the start fails with the code its device
   gives for a stopped start, QVS_ERR_NOT_SUPPORTED on some models). An
   abort that comes before the claim finds the scanner idle and leaves the
   capture started after it running.
   Callbacks begun after the abort returned: at most one of the aborted
   capture (the one under way then, or the one its worker was about to
   begin); none when the abort came from that capture's own callback, nor
   when it came before the capture's worker began (during its start).
   The capture ends on its own thread a little later (at most the device
   request under way then); once QVS_IsCapturing reads 0 it has ended and no
   call of its callback runs any more. So poll QVS_IsCapturing for 0 after
   the abort before freeing what the callback reads, and before starting the
   next capture on the handle: until the capture has ended that start is
   refused with QVS_ERR_CAPTURE_RUNNING. Do not wait inside a capture
   callback for another scanner's capture to end: that capture's callback
   may be waiting for yours; wait on a thread of your own.
   The Java binding's call waits for the capture to end before it returns,
   except inside a capture callback, where it returns at once as this one
   does. */
int QVS_AbortCapturing(void* handle);
int QVS_IsFingerOn(void* handle, int* on);
int QVS_GetCaptureImageBuffer(void* handle, unsigned char* image);
int QVS_GetCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution);
int QVS_ClearCaptureImageBuffer(void* handle);

/* Export of the captured image as BMP, WSQ (also re-framed to width x height,
 * each 32..1024) and ISO/IEC 19794-4 finger image record (compression 2 with
 * a ratio other than 0 gives WSQ data, anything else raw pixels), and WSQ
 * back to BMP. Without a captured image (none yet, or cleared) the exports
 * return QVS_ERROR. The buffer forms take the buffer's capacity in bytes: a
 * null or too small buffer gets QVS_ERR_INVALID_PARAMETERS with the size
 * needed in *size and nothing written. */
int QVS_SaveCaptureImageBufferToBMP(void* handle, const char* path);
int QVS_GetCaptureImageBufferToBMPImageBuffer(void* handle, unsigned char* bmp, int capacity,
                                              int* size);
int QVS_SaveCaptureImageBufferToWSQ(void* handle, float ratio, const char* path);
int QVS_GetCaptureImageBufferToWSQImageBuffer(void* handle, float ratio, unsigned char* wsq,
                                              int capacity, int* size);
int QVS_SaveCaptureImageBufferToWSQVar(void* handle, float ratio, const char* path, int width,
                                       int height);
int QVS_GetCaptureImageBufferToWSQImageBufferVar(void* handle, float ratio, unsigned char* wsq,
                                                 int capacity, int* size, int width, int height);
int QVS_SaveCaptureImageBufferTo19794_4(void* handle, const char* path, int compression,
                                        float ratio);
int QVS_GetCaptureImageBufferTo19794_4ImageBuffer(void* handle, unsigned char* record, int capacity,
                                                  int* size, int compression, float ratio);
int QVS_DecompressWSQBMP(void* handle, const char* wsqPath, const char* bmpPath);
int QVS_DecompressWSQBMPMem(void* handle, const unsigned char* wsq, int wsqSize, unsigned char* bmp,
                            int capacity, int* bmpSize);

/* Template encryption per scanner. Mode 0 is Rijndael-256 under the
 * scanner's key (the kit's default template key until one is set), modes 1
 * to 6 AES-256 in ECB, CBC, PCBC, CTR, OFB and CFB; CTR alone uses the iv
 * given, CBC, PCBC, OFB and CFB a fixed built-in IV. Neither the default key
 * nor a fixed IV is protection. key and iv hold 32 bytes. *outputSize is the
 * output capacity on entry and the length written on return (the length
 * needed when the buffer is too small). */
int QVS_SetEncryptionKey(void* handle, const unsigned char* key);
int QVS_SetEncryptionKeyEx(void* handle, int mode, const unsigned char* key,
                           const unsigned char* iv);
int QVS_EncryptTemplate(void* handle, const unsigned char* input, int size, unsigned char* output,
                        int* outputSize);
int QVS_DecryptTemplate(void* handle, const unsigned char* input, int size, unsigned char* output,
                        int* outputSize);
/* Templates. QVS_ExtractEx turns the scanner's captured image into a
 * template of its template type in at most maxSize bytes (QVS_Extract: 384);
 * it may return a core-position hint (-351..-359) with the template written
 * all the same. A template given to QVS_GetFeatureNumber or
 * QVS_SelectTemplate(Ex) is read as the scanner's template type; one that
 * does not read as that type gives QVS_ERR_UNKNOWN_TEMPLATE_FORMAT. Calls on
 * one scanner are serialised; calls on different scanners run in parallel. */
int QVS_ExtractEx(void* handle, int maxSize, unsigned char* templateOut, int* templateSize,
                  int* quality);
int QVS_Extract(void* handle, unsigned char* templateOut, int* templateSize, int* quality);
int QVS_SetTemplateType(void* handle, int type);
int QVS_GetTemplateType(void* handle, int* type);
int QVS_GetFeatureNumber(void* handle, const unsigned char* templateIn, int size, int* number);
/* Out of inputCount (3..10) templates of one finger, writes the outputCount
 * (1..inputCount - 1) that agree best with the others, maxSize bytes each
 * (QVS_SelectTemplate: 384). */
int QVS_SelectTemplateEx(void* handle, int maxSize, unsigned char** inputs, int* inputSizes,
                         int inputCount, unsigned char** outputs, int* outputSizes,
                         int outputCount);
int QVS_SelectTemplate(void* handle, unsigned char** inputs, int* inputSizes, int inputCount,
                       unsigned char** outputs, int* outputSizes, int outputCount);

/* Quality of a caller's 8-bit gray image (width x height bytes, rows top to
 * bottom, taken as 500 dpi) by the scanner's quality mode
 * (QVS_PARAM_QUALITY_MODE): 0 and unlisted modes the feature score 0..100,
 * 1 the segmentation quality 0..100, 2 the NFIQ class 1 (best) .. 5
 * (QVS_ERROR with class 5 when the image has 5 minutiae or fewer), 3 the
 * score of the NFIQ 2 module found by QVS_PARAM_NFIQ_MODULE (QVS_ERROR
 * without one, QVS_ERR_INVALID_PARAMETERS when it cannot be loaded). A null
 * image or quality, or a side outside 1..8192, gives
 * QVS_ERR_INVALID_PARAMETERS without reading the image. The NFIQ class and
 * the measures built on it come from the kit's own NFIQ-like estimator, not
 * from NIST's NFIQ. */
int QVS_GetFPQuality(void* handle, const unsigned char* image, int width, int height, int* quality);
/* Both 0..100 measures at once; each output may be null. */
int GetSegFPQualityEx(const unsigned char* image, int width, int height, int* segmentationQuality,
                      int* featureScore);

int QVS_GetParameter(void* handle, int id, void* value);
int QVS_SetParameter(void* handle, int id, void* value);
int QVS_GetErrorString(int code, char* text);

#ifdef __cplusplus
}
#endif
