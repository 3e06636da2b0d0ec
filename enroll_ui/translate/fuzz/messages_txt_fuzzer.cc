// Feeds arbitrary bytes to the translation table as a messages file, then
// translates every dialog text and a wide text made of the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "enroll_ui/translate/dialog_text_keys.h"
#include "enroll_ui/translate/message_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  enroll_ui::CMessageTranslator translator("/nonexistent");
  translator.LoadMessagesFromBytes(bytes);
  for (const char* key : enroll_ui::kDialogTextKeys) (void)translator.Translate(key);
  std::u16string wide;
  for (size_t i = 0; i + 1 < size && wide.size() < 256; i += 2) {
    wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  (void)translator.Translate(wide);
  (void)translator.Translate(bytes.substr(0, 256));
  return 0;
}
