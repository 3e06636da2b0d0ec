// The process-wide default template key: the 32-byte Rijndael key that every template cipher
// context holds (see InitRijndaelContext) until its owner installs a key of its own.
//
// A default key is NOT protection. It is the same in every installation of the kit and can be
// read out of the program, so templates enciphered under it are only obscured. It exists so that
// templates written by earlier releases under the built-in default still decipher. Deployments
// that want their templates protected set a key of their own per scanner, or replace the process
// default with ReplaceDefaultTemplateKey before creating scanners.
//
// Thread-safety: all functions may be called from any thread. A replacement affects contexts
// initialised (or reset to the default) afterwards, not keys already installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crypto {

inline constexpr size_t kTemplateKeySize = 32;
using TemplateKey = std::array<uint8_t, kTemplateKeySize>;

// The kit's built-in default, assembled at run time from a few constants rather than kept as
// one stored block (which only keeps it from showing up in a dump of the data segment).
TemplateKey BuiltInTemplateKey();

// The default currently in force: the built-in one unless replaced.
TemplateKey DefaultTemplateKey();

// Replaces the process default for every context initialised from now on.
void ReplaceDefaultTemplateKey(const TemplateKey& key);

// Returns to the built-in default.
void ResetDefaultTemplateKey();

}  // namespace crypto
