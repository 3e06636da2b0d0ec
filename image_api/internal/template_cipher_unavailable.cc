// Stand-in for a tree without the Rijndael cipher: encryption is refused.
#include "image_api/internal/template_cipher.h"

namespace image_api {

bool EncipherTemplate(const TemplateKey*, std::span<const uint8_t>, std::span<uint8_t>) {
  return false;
}

bool DecipherTemplate(const TemplateKey*, std::span<const uint8_t>, std::span<uint8_t>) {
  return false;
}

}  // namespace image_api
