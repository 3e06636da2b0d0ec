// The key of the kit's enciphered files: the scanner API's image dumps and
// the diagnosis program's files (reports and raw images) are enciphered with
// Rijndael-256 under one 32-byte key, so one decipherer reads them all.
//
// No value for this key is published for the kit's file formats, so the
// built-in value is a STAND-IN chosen for this kit (any 32 bytes serve as
// long as writers and readers agree), not any earlier release's key. It is
// NOT protection: it is the same in every installation and can be read out
// of the program, so these files are only obscured from casual viewing. A
// deployment that wants its dumps and diagnosis files unreadable to others
// replaces the key (the same value for writers and readers) before any file
// is written, and keeps the files themselves private (the writers create
// them owner-only).
//
// Thread-safety: all functions may be called from any thread. A file being
// written keeps the key it started with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crypto {

inline constexpr size_t kEncipheredFileKeySize = 32;
using EncipheredFileKey = std::array<uint8_t, kEncipheredFileKeySize>;

// The kit's built-in key, assembled at run time from a few constants (which
// only keeps it from showing up as one block in a dump of the data segment).
EncipheredFileKey BuiltInEncipheredFileKey();

// The key in force for writers and readers: the built-in one unless replaced.
EncipheredFileKey CurrentEncipheredFileKey();

// Replaces the process's key for every file enciphered or deciphered from now on.
void ReplaceEncipheredFileKey(const EncipheredFileKey& key);

// Returns to the built-in key.
void ResetEncipheredFileKey();

}  // namespace crypto
