// DumpImage: the image-dump call of the transports, the sensor models and the
// scanner API. The writer of enciphered dump files belongs to the scanner API
// and is installed here when it initialises; until then, and whenever it
// removes itself, a dump does nothing. Tests install a recorder.
//
// A dump only reads the caller's pixels and reports nothing back, so callers
// rely on nothing from it and may call it on their frame-reading threads.
//
// Thread-safety: SetDumpImageHook and DumpImage may run on any thread; a hook
// may be called on several threads at once and must allow it.
#pragma once

#include <cstdint>
#include <functional>

namespace sensor {

// Rows of 8-bit gray pixels (row_length bytes each, `rows` of them, the
// first given row the top of the picture) and the formed file name.
using DumpImageFn =
    std::function<void(const uint8_t* pixels, int row_length, int rows, const char* file_name)>;

// Installs `hook` (an empty function removes it).
void SetDumpImageHook(DumpImageFn hook);

// Forms the file name from `format` and its arguments and hands the rows to
// the installed hook; nothing happens without one.
void DumpImage(const uint8_t* pixels, int row_length, int rows, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace sensor
