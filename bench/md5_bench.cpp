// Throughput of our MD5 kernels beside OpenSSL's on the same buffers, and their ratios: one
// stream (the chosen kernel through Md5Hex, and each one-stream kernel), and each lane kernel
// over full lanes; and the time of each kernel set's known-answer check.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_kernels.h"

namespace {

constexpr std::int64_t kLaneBytes = 1 << 20;  // what the kernel table compares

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

// One stream through a one-stream kernel: whole blocks only, as the digest threads give them.
void OneStream(benchmark::State& state, Md5BlocksKernel kernel) {
  const auto buffer = PatternBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Md5State md5 = Md5InitialState();
    kernel(md5, buffer.data(), buffer.size() / 64);
    benchmark::DoNotOptimize(md5);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// Every lane busy, each with a buffer of its own; the bytes are those of all lanes.
void Lanes(benchmark::State& state, Md5LaneKernel kernel) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<const unsigned char*> blocks;
  for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
    buffers.push_back(PatternBuffer(size + lane));
    blocks.push_back(buffers.back().data() + lane);
  }
  std::vector<Md5State> states(kernel.lanes);
  std::vector<Md5State*> lanes;
  for (Md5State& md5 : states) lanes.push_back(&md5);
  for (auto _ : state) {
    for (Md5State& md5 : states) md5 = Md5InitialState();
    kernel.kernel(lanes.data(), blocks.data(), size / 64);
    benchmark::DoNotOptimize(states.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * kernel.lanes));
}

// The known-answer check a kernel set passes before it is chosen: what it adds to the start.
void KnownAnswerCheck(benchmark::State& state, const Md5Kernels* kernels) {
  for (auto _ : state) benchmark::DoNotOptimize(Md5KernelsPassKnownAnswers(*kernels));
}

// 64 B, 4 KiB, 1 MiB, 64 MiB.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : {64LL, 4LL << 10, 1LL << 20, 64LL << 20}) benchmark->Arg(size);
}

BENCHMARK(Ours)->Apply(Sizes);
BENCHMARK(OpenSsl)->Apply(Sizes);

// The kernels this CPU runs, each once, named by instruction set and lanes; the known-answer
// check of each set.
void RegisterKernels() {
  std::vector<const void*> seen;
  auto first = [&](const void* kernel) {
    for (const void* known : seen)
      if (known == kernel) return false;
    seen.push_back(kernel);
    return true;
  };
  for (Md5Isa isa : kEveryMd5Isa) {
    const Md5Kernels* kernels = Md5KernelsFor(isa);
    if (kernels == nullptr) continue;
    const std::string check = std::string("KnownAnswerCheck:") + Md5IsaName(isa);
    benchmark::RegisterBenchmark(check.c_str(), KnownAnswerCheck, kernels);
    if (first(reinterpret_cast<const void*>(kernels->oneStream))) {
      const std::string name = std::string("Kernel:") + Md5IsaName(kernels->isa) + "x1";
      benchmark::RegisterBenchmark(name.c_str(), OneStream, kernels->oneStream)->Arg(kLaneBytes);
    }
    for (unsigned i = 0; i < kernels->laneKernelCount; ++i) {
      const Md5LaneKernel& kernel = kernels->laneKernels[i];
      if (!first(reinterpret_cast<const void*>(kernel.kernel))) continue;
      const std::string name =
          std::string("Kernel:") + Md5IsaName(kernel.isa) + "x" + std::to_string(kernel.lanes);
      benchmark::RegisterBenchmark(name.c_str(), Lanes, kernel)->Arg(kLaneBytes);
    }
  }
}

// Prints as the console reporter does, then two tables: Md5Hex / OpenSSL by size, and each
// kernel's throughput beside one portable stream and OpenSSL on 1 MiB buffers.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const auto found = run.counters.find("bytes_per_second");
      if (slash == std::string::npos || found == run.counters.end()) continue;
      const long long size = std::stoll(name.substr(slash + 1));
      const std::string what = name.substr(0, slash);
      if (what.rfind("Kernel:", 0) == 0) {
        kernels_.emplace_back(what.substr(7), found->second.value);
      } else {
        throughput_[size][what] = found->second.value;
      }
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
    const auto openSsl = throughput_[kLaneBytes].find("OpenSsl");
    if (kernels_.empty() || kernels_[0].first != "portablex1" ||
        openSsl == throughput_[kLaneBytes].end())
      return;
    const double portable = kernels_[0].second;
    std::printf("\n1 MiB per lane, all lanes busy\n%-12s %12s %12s %12s\n", "kernel", "MB/s",
                "x portable", "x OpenSSL");
    for (const auto& [kernel, bytesPerSecond] : kernels_) {
      std::printf("%-12s %12.0f %12.2f %12.2f\n", kernel.c_str(), bytesPerSecond / 1e6,
                  bytesPerSecond / portable, bytesPerSecond / openSsl->second);
    }
  }

 private:
  std::map<long long, std::map<std::string, double>> throughput_;  // by size, then by tool
  std::vector<std::pair<std::string, double>> kernels_;            // in the order run
};

}  // namespace

int main(int argc, char** argv) {
  RegisterKernels();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
