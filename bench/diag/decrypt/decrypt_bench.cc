// The cost of deciphering one large text record (1, 4 and 16 MiB, the
// largest a diagnosis file may be): the library alone, and Vestrel's batch
// "decrypt-all" over the same folder, its log printed to a discarding
// stream. The goal is the batch run within twice the library's time: the
// log must cost in proportion to its size, not to its size times its
// chunk count.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "diag/app/text_vestrel_view.h"
#include "diag/app/vestrel_controller.h"
#include "diag/common/report/decrypt_all.h"
#include "diag/common/report/diagnosis_envelope.h"

namespace {

// A folder holding one system-text record of `bytes` (lines of 100
// characters), removed at the end.
class RecordFolder {
 public:
  explicit RecordFolder(size_t bytes) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "decrypt_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    std::string text;
    text.reserve(bytes);
    const std::string line = std::string(99, 'x') + "\n";
    // Room for the marker and the padding within the largest file.
    while (text.size() + line.size() + 64 <= bytes) text += line;
    const std::vector<uint8_t> sealed = diag::report::SealEnvelope(
        diag::report::DiagnosisFileKind::kSystemInfo,
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::ofstream(path_ + "/Big_1_sys", std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.data()),
               static_cast<std::streamsize>(sealed.size()));
  }
  ~RecordFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class NoPicker : public diag::app::FilePicker {
 public:
  std::vector<std::string> PickFiles(const std::string&) override { return {}; }
};

void BM_DecipherLibraryOnly(benchmark::State& state) {
  RecordFolder folder(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(diag::report::DecryptAllFiles(folder.Path()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecipherLibraryOnly)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DecryptAllBatchRun(benchmark::State& state) {
  RecordFolder folder(static_cast<size_t>(state.range(0)));
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    diag::app::TextVestrelView view(out);
    NoPicker picker;
    diag::app::VestrelController controller(view, picker, folder.Path());
    benchmark::DoNotOptimize(controller.DecryptAll().done);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptAllBatchRun)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
