// Throughput of our MD5 beside OpenSSL's on the same buffers, and the ratio of the two.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "digest/md5.h"

namespace {

std::vector<unsigned char> PatternBuffer(std::size_t size) {
  std::vector<unsigned char> buffer(size);
  for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(i * 131 + 7);
  return buffer;
}

void Ours(benchmark::State& state) {
  const auto buffer = PatternBuffer(static_cast<std::size_t>(state.range(0)));
  char text[kMd5HexLength + 1];
  for (auto _ : state) {
    Md5Hex(buffer.data(), static_cast<std::uint32_t>(buffer.size()), text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void OpenSsl(benchmark::State& state) {
  const auto buffer = PatternBuffer(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// 64 B, 4 KiB, 1 MiB, 64 MiB.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : {64LL, 4LL << 10, 1LL << 20, 64LL << 20}) benchmark->Arg(size);
}

BENCHMARK(Ours)->Apply(Sizes);
BENCHMARK(OpenSsl)->Apply(Sizes);

// Prints as the console reporter does, then one line per size: ours / OpenSSL in bytes per
// second, so a ratio above 1 means ours is faster.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const auto found = run.counters.find("bytes_per_second");
      if (slash == std::string::npos || found == run.counters.end()) continue;
      throughput_[std::stoll(name.substr(slash + 1))][name.substr(0, slash)] = found->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-10s %12s %12s %8s\n", "bytes", "ours MB/s", "OpenSSL MB/s", "ratio");
    for (const auto& [size, byTool] : throughput_) {
      const auto ours = byTool.find("Ours"), openSsl = byTool.find("OpenSsl");
      if (ours == byTool.end() || openSsl == byTool.end()) continue;
      std::printf("%-10lld %12.0f %12.0f %8.3f\n", size, ours->second / 1e6, openSsl->second / 1e6,
                  ours->second / openSsl->second);
    }
  }

 private:
  std::map<long long, std::map<std::string, double>> throughput_;  // by size, then by tool
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
