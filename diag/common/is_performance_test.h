// Run statistics of a processing step: how often it ran and its average run
// time. The processor and every function of its chain keep their own.
//
// Thread-safety: one thread records runs (the processor's worker); any
// thread may read the figures or reset them.
#pragma once

#include <atomic>
#include <chrono>
#include <utility>

namespace diag {

class CISPerformanceTest {
 public:
  CISPerformanceTest() = default;
  CISPerformanceTest(const CISPerformanceTest&) = delete;
  CISPerformanceTest& operator=(const CISPerformanceTest&) = delete;
  virtual ~CISPerformanceTest() = default;

  int RunCount() const { return run_count_.load(std::memory_order_relaxed); }
  // Seconds.
  double AverageRunTime() const { return average_seconds_.load(std::memory_order_relaxed); }

  void ResetPerformance() {
    run_count_.store(0, std::memory_order_relaxed);
    average_seconds_.store(0.0, std::memory_order_relaxed);
  }

  // average = (elapsed + (count - 1) x average) / count, count counted up first.
  void RecordRun(double elapsed_seconds) {
    const int count = run_count_.load(std::memory_order_relaxed) + 1;
    const double average = average_seconds_.load(std::memory_order_relaxed);
    average_seconds_.store((elapsed_seconds + (count - 1) * average) / count,
                           std::memory_order_relaxed);
    run_count_.store(count, std::memory_order_relaxed);
  }

  // Runs `body` and records its time; returns what it returns.
  template <typename Body>
  auto Timed(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    auto result = std::forward<Body>(body)();
    RecordRun(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return result;
  }

 private:
  std::atomic<int> run_count_{0};
  std::atomic<double> average_seconds_{0.0};
};

}  // namespace diag
