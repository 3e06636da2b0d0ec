// The built-in network model texts of the type-5 ("KXT"), type-6 ("KXO2") and type-7 ("KXT2")
// sensors, for LoadNetworkModelFromText: base64, in lines of 128 characters joined into one
// text, of a container enciphered under the built-in NetworkModelKey.
//
// STAND-INS. The kit's trained networks are not available, so these texts hold tiny untrained
// networks generated at build time (see README.md). Each scores an image by how dark it is:
// they exercise loading and evaluation end to end but cannot tell a fake finger from a live
// one. Replace them, or load a real model file, before relying on fake-finger detection.
#pragma once

#include <string_view>

namespace liveness_net {

// The text for "KXT", "KXO2" or "KXT2"; empty for any other code.
std::string_view BuiltInModelText(std::string_view model_code);

}  // namespace liveness_net
