// The image kind of diagnosis file: one raw 8-bit frame as a gray BMP (the
// layout of the kit's WSQ-decoded images: image size 0, 19686 pixels per
// metre, rows bottom-up and padded to four bytes), sealed in the diagnosis
// envelope.
//
// Thread-safety: holds the process-wide LogLock for the whole write, so it
// never interleaves with the trace-log writers.
#pragma once

namespace diag::report {

// Writes width x height contiguous pixels (rows top to bottom) as the image
// diagnosis file `file_name`, replacing an existing one. Returns
// kDiagnosisFileWritten (0); kHeaderBlockUnavailable (-1) for a null image or
// name or sizes without a BMP; kImageBlockUnavailable (-5) when the memory
// cannot be had; kFileNotCreated (-2) when the file cannot be created and
// kFileNotWritten (-3) when it cannot be written in full (diagnosis_file.h).
// On every failure no file is left. Callers report the file as generated
// only on 0.
[[nodiscard]] int WriteCipheredBmp(const unsigned char* image, int width, int height,
                                   const char* file_name);

}  // namespace diag::report
