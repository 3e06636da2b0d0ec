// The extraction API (QVE_): fingerprint templates from image files and
// memory, image conversion to BMP, ISO/IEC 19794-4, JPEG and JPEG 2000, and
// template encryption, all without a scanner.
//
// The functions are the C-level face of Glyptor. They are not exported from
// libGlyptor.so: the Java natives of com.velmora.Glyptor call them. Every
// function returns 0 or a negative result code (QveResult); QVE_GetErrorString
// gives the code's text.
//
// Every output buffer comes with its capacity in bytes; a result that does not
// fit returns kQveError and leaves the buffer untouched, so callers that size
// buffers from Java arrays cannot be overrun.
//
// Handles come from QVE_Create and stay valid until QVE_Delete; an unknown or
// deleted handle gives kQveInvalidParameters. Calls on one handle must not
// overlap (extraction rewrites its minutia set); different handles and the
// handle-free functions may run on any threads at once.
#pragma once

namespace image_api {

enum QveResult : int {
  kQveOk = 0,
  kQveError = -1,
  kQveNotSupported = -111,
  kQveInvalidParameters = -112,
  kQveNotGoodImage = -301,
  kQveExtractionFailed = -302,
  kQveUndefinedMode = -311,
  kQveCoreNotDetected = -351,
  kQveMoveLeft = -352,
  kQveMoveLeftTop = -353,
  kQveMoveTop = -354,
  kQveMoveRightTop = -355,
  kQveMoveRight = -356,
  kQveMoveRightBottom = -357,
  kQveMoveBottom = -358,
  kQveMoveLeftBottom = -359,
};

enum QveMode : int {
  kQveModeFirst = 1001,
  kQveModeScaled108 = 1002,  // extraction also scales the image by 108 / 100
  kQveModeDefault = 1007,
  kQveModeLast = 1008,
};

enum QveParameter : int {
  kQveParameterVersion = 210,  // text, 23 bytes with the terminator
  kQveParameterNotice = 211,   // text, 32 bytes with the terminator
  kQveParameterDetectCore = 301,
  kQveParameterTemplateSize = 302,
  kQveParameterIsoTemplate = 311,
};

enum QveTemplateType : int {
  kQveTemplateCompact = 2001,
  kQveTemplateIso = 2002,
  kQveTemplateAnsi = 2003,
};

// Largest template any writer produces, and the size of the value area that
// holds every parameter.
inline constexpr int kQveMaxTemplateSize = 1024;
inline constexpr int kQveParameterAreaSize = 32;
inline constexpr int kQveKeySize = 32;
// Longest result text (34 characters) with its terminator.
inline constexpr int kQveErrorTextSize = 35;

}  // namespace image_api

extern "C" {

// Handle, mode, parameters, template type, result texts.
int QVE_Create(void** handle);
int QVE_Delete(void* handle);
int QVE_SetMode(void* handle, int mode);
int QVE_GetMode(void* handle, int* mode);
// `value` points to an int (texts cannot be set).
int QVE_SetParameter(void* handle, int id, const void* value);
// `value` has room for `capacity` bytes: 4 for the int parameters, 23 and 32
// for the texts of 210 and 211.
int QVE_GetParameter(void* handle, int id, void* value, int capacity);
int QVE_SetTemplateType(void* handle, int type);
int QVE_GetTemplateType(void* handle, int* type);
// Writes the code's text with its terminator (kQveError and "Undefined
// status" for an unknown code); a text longer than capacity - 1 is cut.
int QVE_GetErrorString(int code, char* text, int capacity);

// Loading: `image` receives width x height bytes, rows top to bottom. WSQ
// files larger than 1024 pixels on a side are refused; WSQ data in memory
// loads at any size that fits `capacity`, and a header that claims more
// pixels than that is refused before anything is decoded.
int QVE_LoadImageFromBMPFile(const char* path, unsigned char* image, int capacity, int* width,
                             int* height);
int QVE_LoadImageFromBMPBuffer(const unsigned char* bmp, int length, unsigned char* image,
                               int capacity, int* width, int* height);
int QVE_LoadImageFromWSQFile(const char* path, unsigned char* image, int capacity, int* width,
                             int* height);
int QVE_LoadImageFromWSQBuffer(const unsigned char* wsq, int length, unsigned char* image,
                               int capacity, int* width, int* height);

// Export of a width x height image (`image` holds width x height bytes).
int QVE_GetImageBufferToBMPImageBuffer(void* handle, const unsigned char* image, int width,
                                       int height, unsigned char* output, int capacity,
                                       int* length);
int QVE_GetImageBufferTo19794_4ImageBuffer(void* handle, const unsigned char* image, int width,
                                           int height, unsigned char* output, int capacity,
                                           int* length);
int QVE_GetImageBufferToJPEGImageBuffer(void* handle, const unsigned char* image, int width,
                                        int height, unsigned char* output, int capacity,
                                        int* length);
int QVE_GetImageBufferToJP2ImageBuffer(void* handle, const unsigned char* image, int width,
                                       int height, unsigned char* output, int capacity,
                                       int* length);

// Templates.
int QVE_Extract(void* handle, const unsigned char* image, int width, int height, int resolution,
                unsigned char* template_buffer, int capacity, int* length, int* quality);
// Parses the template of the handle's type into the handle's minutia set and
// gives its minutiae count; kQveOk whatever the parser thinks of the bytes.
// Nothing beyond `length` is read: a refused template counts the minutiae
// that bounded read yields (0 for a refused ISO or ANSI record).
int QVE_GetFeatureNumber(void* handle, const unsigned char* template_bytes, int length, int* count);
// `key` holds kQveKeySize bytes.
int QVE_SetEncryptionKey(void* handle, const unsigned char* key);
// *output_length is the output capacity on entry and the written length on
// success (the input length rounded up to a multiple of 32).
int QVE_EncryptTemplate(void* handle, const unsigned char* input, int input_length,
                        unsigned char* output, int* output_length);
int QVE_DecryptTemplate(void* handle, const unsigned char* input, int input_length,
                        unsigned char* output, int* output_length);

}  // extern "C"
