// Build-time tool: writes the C++ include with the stand-in built-in model texts of the three
// sensors, as 128-character base64 lines joined by the compiler into one string each.
//   liveness_net_stand_in_generator <output.inc>
#include <cstdio>
#include <fstream>
#include <string>

#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace {

void WriteText(std::ofstream& out, const char* code) {
  using namespace liveness_net_testing;
  const Bytes container = BuildContainer(StandInModel(code));
  const Bytes enciphered = EncipherModel(container, liveness_net::BuiltInNetworkModelKey());
  out << "// Stand-in for \"" << code << "\": untrained, cannot detect fakes.\n";
  out << "constexpr std::string_view kStandInText" << code << " =\n";
  for (const std::string& line : Base64Lines(enciphered, 128)) out << "    \"" << line << "\"\n";
  out << "    \"\";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.inc>\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Generated at build time by liveness_net_stand_in_generator; do not edit.\n\n";
  for (const char* code : {"KXT", "KXO2", "KXT2"}) WriteText(out, code);
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
