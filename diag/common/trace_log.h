// The diagnosis framework's own diagnostics: the SDK log ("is_sdk.log"), the
// debugger trace, numbered tracking categories (job lines in "is_track.txt",
// error lines in the SDK log, 8-bit BMP image dumps), time stamps measured
// from program start, a stack dump, a printf-style formatter and a UTC date.
//
// Every tracking category starts switched off and nothing in the framework
// switches one on, so by default only the debugger trace is active. A host
// (or a test) switches categories with SetTrackCategoryEnabled and moves the
// files with SetLogFolder (default "./tmp" of the working folder).
//
// The working folder may be shared with other users. The log folder is made
// owner-only when missing; one found under its name is used only when it is
// a folder of this user (not a link to one) that no one else may write to,
// and the debugger output says once why one is not used. Its files are
// written only when they are regular files of this user: a link is followed
// only where only the user or root could have made it (platform/owned_place.h)
// and a named pipe is never waited on. A file that is not written
// is skipped as one that cannot be opened (WriteBmp and TrackImage: -2).
//
// Thread-safety: every function may be called from any thread. The SDK-log
// writers and WriteBmp hold LogLock() while they touch their file, so one
// call's text never interleaves with another's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace diag {

// Milliseconds since program start (steady clock).
int64_t GetElapsedMilliseconds();

// Local date and time in the 24-character ctime form, then " :" and
// GetElapsedMilliseconds().
std::string GetTimeStamp();

// Current UTC date: years since 1900, month 1..12, day 1..31. Each output may
// be null. False when the time cannot be converted.
bool GetUtcDate(short* year, char* month, char* day);

// The log folder ("./tmp" unless moved), created owner-only when missing.
std::string EnsureTmpFolder();

// Moves the log folder; an empty text restores "./tmp".
void SetLogFolder(std::string folder);

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One stamped text "[<time stamp>] <text>" to the debugger output.
void TraceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Append to the SDK log. A text that follows one containing a newline starts
// with the stamp header; otherwise it continues the current line.
void WriteSdkLog(std::string_view text);
void WriteSdkLogAndDebug(std::string_view text);

// The calling thread's stack to the debugger output, one line per frame.
void DumpStack();

// Registers a category (switched off). Returns `id`, 0 when `id` is already
// registered or is 0, or the id of a category already holding `name`.
int RegisterTrackCategory(int id, std::string_view name);

// Switches a category on or off (registering the id when unknown).
void SetTrackCategoryEnabled(int id, bool enabled);

bool TrackJob(const char* job, int category, int line, const char* source_file);

// 0, or -791 (nothing written) while the category is off.
int TrackError(int category, int line, const char* source_file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int TrackErrorAndDebug(int category, int line, const char* source_file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Dumps width x height contiguous pixels as "<folder>/<name>_<ms>.bmp".
// The WriteBmp result, or -791 while the category is off.
int TrackImage(const unsigned char* pixels, int width, int height, const char* dump_name,
               int category, int line, const char* source_file);

// Writes a bottom-up 8-bit gray BMP. 0, -1 for unusable sizes or pixels,
// -2 when the file cannot be opened or is not a regular file of ours,
// -3 / -4 / -6 when the file header, the information header with palette,
// or the pixel rows cannot be written.
int WriteBmp(const unsigned char* pixels, int width, int height, const char* path);

// The process-wide lock of the SDK log, the BMP writer and the enciphered
// diagnosis-image writer.
std::mutex& LogLock();

}  // namespace diag
