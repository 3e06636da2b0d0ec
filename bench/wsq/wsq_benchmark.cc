// WSQ codec speed and quality.
//
//   wsq_benchmark [--fixtures=DIR] [google benchmark flags]
//
// Times encoding and decoding of a 512 x 512 image and, for every original
// `NAME.pgm` in DIR that has a reference decode `NAME_0.75bpp.decoded.pgm`,
// reports the achieved bit rate and PSNR at 0.75 bpp next to the reference
// encoder's. DIR defaults to the codec's test data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wsq/testing/pgm_file.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace {

using platform::wsq::testing::GrayImage;
namespace fs = std::filesystem;

fs::path g_fixtures = fs::path(KIT_SOURCE_DIR) / "platform/wsq/tests/data";

platform::wsq::WsqEncodeOptions AtRate(double rate) {
  platform::wsq::WsqEncodeOptions o;
  o.bit_rate = rate;
  return o;
}

// A 512 x 512 fingerprint: the reference-decoded 512 x 512 sample.
GrayImage Image512() {
  const auto r = platform::wsq::WsqDecodeFile(fs::path(KIT_SOURCE_DIR) /
                                              "platform/wsq/tests/data/nist_512x512.wsq");
  return {r.image.width, r.image.height, r.image.pixels};
}

void BM_Encode512(benchmark::State& state) {
  const GrayImage image = Image512();
  const double rate = state.range(0) / 100.0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = platform::wsq::WsqEncode(image.pixels, image.width, image.height, 8, AtRate(rate));
    bytes = r.bytes.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["bpp"] = 8.0 * bytes / (512.0 * 512.0);
}
BENCHMARK(BM_Encode512)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);

void BM_Decode512(benchmark::State& state) {
  const GrayImage image = Image512();
  const auto encoded = platform::wsq::WsqEncode(image.pixels, image.width, image.height, 8,
                                                AtRate(state.range(0) / 100.0));
  for (auto _ : state) {
    auto r = platform::wsq::WsqDecode(encoded.bytes);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Decode512)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);

// Streams from other writers: the even-length bank runs the plain term-list
// passes (arg 0), restart intervals every 1000 indices add marker checks (arg 1).
void BM_Decode512Options(benchmark::State& state) {
  const GrayImage image = Image512();
  platform::wsq::WsqEncodeOptions options = AtRate(0.75);
  if (state.range(0) == 0) options.filter_bank = platform::wsq::WsqFilterBank::kEvenLength;
  if (state.range(0) == 1) options.restart_interval = 1000;
  const auto encoded =
      platform::wsq::WsqEncode(image.pixels, image.width, image.height, 8, options);
  for (auto _ : state) {
    auto r = platform::wsq::WsqDecode(encoded.bytes);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Decode512Options)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Quality at 0.75 bpp against the reference encoder, one line per original.
void ReportQuality() {
  std::printf("%-22s %9s %9s %10s %10s %8s\n", "image", "bpp", "ref bpp", "PSNR dB", "ref dB",
              "delta");
  for (const auto& entry : fs::directory_iterator(g_fixtures)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".pgm" || name.find("decoded") != std::string::npos) continue;
    const std::string stem = entry.path().stem().string();
    const auto original = platform::wsq::testing::ReadPgm(entry.path());
    const auto reference =
        platform::wsq::testing::ReadPgm(g_fixtures / (stem + "_0.75bpp.decoded.pgm"));
    if (!original || !reference) continue;
    const double pixels = double(original->width) * original->height;
    const auto encoded = platform::wsq::WsqEncode(original->pixels, original->width,
                                                  original->height, 8, AtRate(0.75));
    const auto decoded = platform::wsq::WsqDecode(encoded.bytes);
    if (!decoded.ok()) continue;
    const GrayImage ours{decoded.image.width, decoded.image.height, decoded.image.pixels};
    const double psnr = platform::wsq::testing::Psnr(*original, ours);
    const double ref_psnr = platform::wsq::testing::Psnr(*original, *reference);
    std::error_code ec;
    const auto ref_size = fs::file_size(g_fixtures / (stem + "_0.75bpp.wsq"), ec);
    std::printf("%-22s %9.4f %9.4f %10.2f %10.2f %+8.3f\n", stem.c_str(),
                8.0 * encoded.bytes.size() / pixels, ec ? 0.0 : 8.0 * ref_size / pixels, psnr,
                ref_psnr, psnr - ref_psnr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fixtures=", 11) == 0) {
      g_fixtures = argv[i] + 11;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  ReportQuality();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
