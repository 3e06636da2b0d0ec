// Throughput of the kit's AES-128-CBC and Rijndael-256 beside OpenSSL's AES-128-CBC without
// AES-NI, and the ratio of the two AES figures (goal: at least one half).
//
// OpenSSL reads its CPU capability mask once, while libcrypto is loaded, which happens before
// main. So main sets OPENSSL_ia32cap (AES-NI and SSSE3 bits cleared, which also rules out the
// vector-permute AES) and re-executes the program once, so that the loader starts libcrypto
// with the mask already in the environment.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/aes_context.h"
#include "crypto/aes_modes.h"
#include "crypto/rijndael_context.h"

namespace {

constexpr char kCapabilityMask[] = "~0x200000200000000";
constexpr size_t kBufferSize = 64 * 1024;

std::vector<uint8_t> Filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

using AesRoutine = void (*)(crypto::AesContext*, uint8_t*, const uint8_t*, int);

void RunKitCbc(benchmark::State& state, AesRoutine routine) {
  const auto key = Filled(16, 1), iv = Filled(16, 2), in = Filled(kBufferSize, 3);
  std::vector<uint8_t> out(kBufferSize);
  crypto::AesContext ctx;
  if (!crypto::AesSetKey(&ctx, crypto::kAesKey128, crypto::kAesCbc, key.data(), iv.data())) {
    state.SkipWithError("key setup failed");
    return;
  }
  for (auto _ : state) {
    routine(&ctx, out.data(), in.data(), static_cast<int>(kBufferSize));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

void BM_KitAes128Cbc(benchmark::State& state) { RunKitCbc(state, crypto::AesCbcEncrypt); }
BENCHMARK(BM_KitAes128Cbc);

void BM_KitAes128CbcDecrypt(benchmark::State& state) { RunKitCbc(state, crypto::AesCbcDecrypt); }
BENCHMARK(BM_KitAes128CbcDecrypt);

void BM_KitRijndael256(benchmark::State& state) {
  auto ctx = std::make_unique<crypto::RijndaelContext>();
  crypto::InitRijndaelContext(ctx.get());
  const auto key = Filled(32, 4), in = Filled(kBufferSize, 5);
  crypto::SetRijndaelKey(ctx.get(), key.data());
  std::vector<uint8_t> out(kBufferSize);
  for (auto _ : state) {
    crypto::RijndaelEncryptBuffer(ctx.get(), in.data(), out.data(), static_cast<int>(kBufferSize));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_KitRijndael256);

void RunOpenSsl(benchmark::State& state, bool encrypt) {
  const auto key = Filled(16, 1), iv = Filled(16, 2), in = Filled(kBufferSize, 3);
  std::vector<uint8_t> out(kBufferSize + 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0) != 1) {
    state.SkipWithError("OpenSSL setup failed");
    return;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  for (auto _ : state) {
    int n = 0;
    EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(kBufferSize));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}

void BM_OpenSslAes128CbcNoAesNi(benchmark::State& state) { RunOpenSsl(state, true); }
BENCHMARK(BM_OpenSslAes128CbcNoAesNi);

void BM_OpenSslAes128CbcDecryptNoAesNi(benchmark::State& state) { RunOpenSsl(state, false); }
BENCHMARK(BM_OpenSslAes128CbcDecryptNoAesNi);

// Console output as usual, plus the bytes per second of every run for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the median, reported after the single runs, has the last word.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.str()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* kit, const char* openssl, const char* label) const {
    const auto a = rates_.find(kit), b = rates_.find(openssl);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    std::printf("%s: kit %.1f MB/s, OpenSSL without AES-NI %.1f MB/s, ratio %.2f (goal >= 0.50)\n",
                label, a->second / 1e6, b->second / 1e6, a->second / b->second);
  }

 private:
  std::map<std::string, double> rates_;
};

// Makes sure libcrypto starts with the capability mask: see the file comment.
void ReexecWithCapabilityMask(char** argv) {
  const char* current = std::getenv("OPENSSL_ia32cap");
  if (current != nullptr && std::strcmp(current, kCapabilityMask) == 0) return;
  setenv("OPENSSL_ia32cap", kCapabilityMask, 1);
  execv("/proc/self/exe", argv);
  std::perror("re-exec with OPENSSL_ia32cap failed; OpenSSL may use AES-NI");
}

}  // namespace

int main(int argc, char** argv) {
  ReexecWithCapabilityMask(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_KitAes128Cbc", "BM_OpenSslAes128CbcNoAesNi", "AES-128-CBC encrypt");
  reporter.PrintRatio("BM_KitAes128CbcDecrypt", "BM_OpenSslAes128CbcDecryptNoAesNi",
                      "AES-128-CBC decrypt");
  reporter.PrintRatio("BM_KitRijndael256", "BM_OpenSslAes128CbcNoAesNi",
                      "Rijndael-256 ECB vs AES-128-CBC");
  benchmark::Shutdown();
  return 0;
}
