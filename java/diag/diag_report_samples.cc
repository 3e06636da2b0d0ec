// Writes diagnosis files with the kit's writers for an outside reader to
// check: a system text, a device text and a 3 x 2 image, each beside the
// plain payload it carries ("<name>.payload"), and the key in force
// ("key.bin"), so a test need not know the kit's stand-in key.
//   diag_report_samples <folder>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/report/diagnosis_file.h"

namespace {

using diag::report::DiagnosisFileKind;

bool WritePlain(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

bool WriteText(const std::string& folder, const std::string& name, DiagnosisFileKind kind,
               const std::string& text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return diag::report::WriteDiagnosisFile(folder + "/" + name, kind, bytes) == 0 &&
         WritePlain(folder + "/" + name + ".payload", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  const crypto::EncipheredFileKey key = crypto::CurrentEncipheredFileKey();
  // 61 and 62 bytes: one fills two blocks with its marker, one spills over.
  std::string system_text = "  OS: Debian GNU/Linux 12 (kernel 6.1.0), 64-bit\r\n  x\n  y\n";
  system_text.resize(61, '.');
  std::string device_text = "  DeviceName: Quillon-DkR400\r\n  Serial:\t\t12345\r\n";
  device_text.resize(62, '.');
  const unsigned char pixels[6] = {0, 128, 255, 10, 20, 30};
  const bool ok =
      WritePlain(folder + "/key.bin", key) &&
      WriteText(folder, "Quillon-DkR400_12345_sys", DiagnosisFileKind::kSystemInfo, system_text) &&
      WriteText(folder, "Quillon-DkR400_12345_dev", DiagnosisFileKind::kDeviceInfo, device_text) &&
      diag::report::WriteCipheredBmp(pixels, 3, 2, (folder + "/Quillon-DkR400_12345_i").c_str()) ==
          0 &&
      WritePlain(folder + "/Quillon-DkR400_12345_i.pixels", pixels);
  return ok ? 0 : 1;
}
