// DumpImage: where the transports and sensor models hand every raw frame
// they read to the scanner API's enciphered image dumps. This hook
// only forwards: until the scanner API installs its writer (which writes
// only while its log mode asks for dumps) a call does nothing.
//
// The call returns nothing and reports no failure; it only reads the
// caller's `width` x `height` bytes (rows top to bottom) during the call.
// Callers name the file with a printf-style format and its arguments, for
// example DumpImage(frame, 640, 480, "ei_n_%05d.ebm", counter).
//
// Thread-safety: DumpImage may be called from any thread (frame-reading
// threads do); installing a writer is atomic, and a call already running
// finishes with the writer it started with.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace platform {

using ImageDumpWriter = void (*)(const uint8_t* pixels, int width, int height,
                                 const char* name_format, va_list args);

// Installs `writer` for every later DumpImage call; nullptr restores the
// no-op. Returns the writer installed before.
ImageDumpWriter SetImageDumpWriter(ImageDumpWriter writer);

void DumpImage(const uint8_t* pixels, int width, int height, const char* name_format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace platform
