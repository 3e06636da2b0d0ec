// Dev tool for interoperability checks of the WSQ codec with other WSQ
// software:
//   wsq_tool encode IN.pgm OUT.wsq BITRATE [PPI] [--even-filter] [--restart N]
//   wsq_tool decode IN.wsq OUT.pgm
// --even-filter and --restart write the stream options reference encoders
// never use, to check other decoders on them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/wsq/testing/pgm_file.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace {

using platform::wsq::testing::GrayImage;

// Returns 2 so that main can write return Usage(); and a bad command line stays distinct from the
// status 1 that Encode and Decode return when reading, coding or writing fails.
int Usage() {
  std::fprintf(stderr,
               "usage: wsq_tool encode IN.pgm OUT.wsq BITRATE [PPI] [--even-filter] [--restart N]\n"
               "       wsq_tool decode IN.wsq OUT.pgm\n");
  return 2;
}

int Encode(const char* in_path, const char* out_path,
           const platform::wsq::WsqEncodeOptions& options) {
  const auto image = platform::wsq::testing::ReadPgm(in_path);
  if (!image) {
    std::fprintf(stderr, "cannot read 8-bit binary PGM %s\n", in_path);
    return 1;
  }
  const auto result =
      platform::wsq::WsqEncode(image->pixels, image->width, image->height, 8, options);
  if (!result.ok()) {
    std::fprintf(stderr, "encoding failed: %s\n", platform::wsq::WsqStatusName(result.status));
    return 1;
  }
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(result.bytes.data()), result.bytes.size());
  // Stream errors stick, so this one test catches a file that could not be opened as well as a
  // write that failed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", out_path);
    return 1;
  }
  // Bits per pixel: 24576 bytes for a 512 x 512 image give 8 * 24576 / 262144 = 0.75. The cast
  // makes the pixel count a double product, so large dimensions cannot overflow int.
  std::printf("%dx%d -> %zu bytes, %.4f bpp\n", image->width, image->height, result.bytes.size(),
              8.0 * result.bytes.size() / (double(image->width) * image->height));
  return 0;
}

int Decode(const char* in_path, const char* out_path) {
  const auto result = platform::wsq::WsqDecodeFile(in_path);
  if (!result.ok()) {
    std::fprintf(stderr, "decoding failed: %s\n", platform::wsq::WsqStatusName(result.status));
    return 1;
  }
  const GrayImage image{result.image.width, result.image.height, result.image.pixels};
  if (!platform::wsq::testing::WritePgm(out_path, image)) {
    std::fprintf(stderr, "cannot write %s\n", out_path);
    return 1;
  }
  std::printf("%dx%d, ppi %d\n", image.width, image.height, result.image.ppi);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  // The rate in argv[4] is mandatory; encode with fewer arguments falls through to the final
  // Usage().
  if (command == "encode" && argc >= 5) {
    platform::wsq::WsqEncodeOptions options;
    options.bit_rate = std::atof(argv[4]);
    for (int i = 5; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--even-filter") {
        options.filter_bank = platform::wsq::WsqFilterBank::kEvenLength;
      } else if (arg == "--restart" && i + 1 < argc) {
        const int interval = std::atoi(argv[++i]);
        // Checked before the cast, because 65536 would otherwise narrow to 0.
        if (interval < 0 || interval > 65535) return Usage();
        options.restart_interval = static_cast<uint16_t>(interval);
      } else if (i == 5 && !arg.empty() && arg[0] != '-') {
        options.ppi = std::atoi(arg.c_str());
      } else {
        return Usage();
      }
    }
    return Encode(argv[2], argv[3], options);
  }
  if (command == "decode" && argc == 4) return Decode(argv[2], argv[3]);
  return Usage();
}
