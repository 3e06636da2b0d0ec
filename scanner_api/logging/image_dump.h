// The scanner API's image dumps: while log mode 7 is in force, every raw
// frame the transports and sensor models read is written, enciphered, into
// the folder "ilog" of the working folder.
//
// PRIVACY: a dump is a raw fingerprint image. The cipher only obscures it
// (its key is the kit's enciphered-file key, see crypto/
// enciphered_file_key.h, which is the same in every installation unless the
// deployment replaces it), so the folder is created owner-only (0700, and
// tightened to that when it exists with wider read rights) and every dump
// file is owner-only (0600). A folder found under the name is used only when
// it is a folder of this user that no one else may write to, and never
// through a link. Turn mode 7 on only for diagnosis, and remove the dumps
// afterwards.
//
// A dump file holds, enciphered block by block with Rijndael-256 under the
// enciphered-file key, the image marker 0x0E 0x28 0x6B followed by an 8-bit
// gray BMP in the layout of images decoded from WSQ, zero-padded to a
// multiple of 32 bytes; the file is exactly that padded length, the form
// the diagnosis decipherer reads.
//
// Thread-safety: all functions may be called from any thread; concurrent
// dumps under different names do not interfere.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace scanner_api {

// Folder of the dumps, relative to the working folder.
inline constexpr const char* kImageDumpFolder = "ilog";
// Longest dump path, folder included, after formatting.
inline constexpr int kMaxDumpPathChars = 1023;
// First bytes of the plain content of an image dump (and of an image
// diagnosis file).
inline constexpr uint8_t kImageFileMarker[3] = {0x0E, 0x28, 0x6B};

// Writes `pixels` (width x height bytes, rows top to bottom) as an
// enciphered dump file at `path`. Only a regular file of this user is
// written (platform/owned_place.h); a link at `path` is followed only where
// only the user or root could have made it, and the open never waits (a
// named pipe there takes nothing). 0 when done, also
// when the file cannot be created or is refused (nothing is written then);
// -1 for missing pixels or path or a size whose BMP is not representable;
// -2 when the file was created but not wholly written; -5 when the image
// block cannot be allocated.
[[nodiscard]] int WriteEncryptedBmp(const uint8_t* pixels, int width, int height, const char* path);

// Does nothing unless image dumps are on; otherwise makes sure the dump
// folder exists and writes the image under the folder followed by the
// formatted name ("ei_n_%05d.ebm" with 12 gives "ilog/ei_n_00012.ebm").
// A dump folder found in place is used only when it is a folder (not a
// link) of this user that no one else may write to; a refused folder is
// logged once each time dumps are switched on. Every other dump that is
// not written is logged. False when dumps are on and the image was not
// written; true otherwise.
bool DumpImage(const uint8_t* pixels, int width, int height, const char* name_format, ...)
    __attribute__((format(printf, 4, 5)));
bool DumpImageV(const uint8_t* pixels, int width, int height, const char* name_format,
                va_list args);

// Installs DumpImage as the sensor layer's dump hook, which the transports
// call for every frame. Idempotent.
void InstallImageDumpHook();

}  // namespace scanner_api
