// Throughput of our MD5 kernels beside OpenSSL's on the same buffers, and their ratios: one
// stream (the chosen kernel through Md5Hex, and each one-stream kernel), and each lane kernel
// over full lanes; and the time of each kernel set's known-answer check. Each benchmark runs
// several times, the runs of all of them interleaved, and the tables take the medians: the
// cores are shared, so what a kernel gains shows only against the others of the same run.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_kernels.h"
#include "pipeline/lane_worker.h"
#include "platform/console.h"

namespace {

// What each lane digests: 1 MiB, what the kernel table compares, and 128 KiB, the piece a
// digest thread reads for each lane, which stays in the caches.
constexpr std::int64_t kLaneBytes = 1 << 20;
constexpr std::int64_t kLanePieceBytes = 128 << 10;
constexpr std::size_t kPage = 4096;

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

// Every lane busy, each on its part of one page-aligned buffer laid out as a digest thread
// lays out its lanes; the bytes are those of all lanes.
void Lanes(benchmark::State& state, Md5LaneKernel kernel) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto buffer = PatternBuffer(LanePartOffset(kernel.lanes, size) + kPage);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  const unsigned char* const aligned = buffer.data() + (kPage - address % kPage) % kPage;
  std::vector<const unsigned char*> blocks;
  for (unsigned lane = 0; lane < kernel.lanes; ++lane)
    blocks.push_back(aligned + LanePartOffset(lane, size));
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
// check of each set. Returns the kernels' names in order.
std::vector<std::string> RegisterKernels() {
  std::vector<std::string> names;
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
      names.push_back(std::string(Md5IsaName(kernels->isa)) + "x1");
      const std::string name = "Kernel:" + names.back();
      benchmark::RegisterBenchmark(name.c_str(), OneStream, kernels->oneStream)
          ->Arg(kLaneBytes)
          ->Arg(kLanePieceBytes);
    }
    for (unsigned i = 0; i < kernels->laneKernelCount; ++i) {
      const Md5LaneKernel& kernel = kernels->laneKernels[i];
      if (!first(reinterpret_cast<const void*>(kernel.kernel))) continue;
      names.push_back(std::string(Md5IsaName(kernel.isa)) + "x" + std::to_string(kernel.lanes));
      const std::string name = "Kernel:" + names.back();
      benchmark::RegisterBenchmark(name.c_str(), Lanes, kernel)
          ->Arg(kLaneBytes)
          ->Arg(kLanePieceBytes);
    }
  }
  return names;
}

// Prints as the console reporter does, then two tables: Md5Hex / OpenSSL by size, and each
// kernel's throughput beside one portable stream and OpenSSL, for each size a lane digests.
// Of repeated benchmarks it takes the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::vector<std::string> kernels, OutputOptions options)
      : ConsoleReporter(options), kernelOrder_(std::move(kernels)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool repeated = run.repetitions > 1;
      if (repeated && (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median"))
        continue;
      const std::string name = run.run_name.str();
      const std::size_t slash = name.find('/');
      const auto found = run.counters.find("bytes_per_second");
      if (slash == std::string::npos || found == run.counters.end()) continue;
      const long long size = std::stoll(name.substr(slash + 1));
      const std::string what = name.substr(0, slash);
      if (what.rfind("Kernel:", 0) == 0) {
        kernels_[size][what.substr(7)] = found->second.value;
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
    // OpenSSL's one stream on 1 MiB for every size: above a few KiB its speed does not change.
    const auto openSsl = throughput_[kLaneBytes].find("OpenSsl");
    if (openSsl == throughput_[kLaneBytes].end()) return;
    for (const long long size : {kLaneBytes, kLanePieceBytes}) {
      const auto& bySize = kernels_[size];
      const auto portable = bySize.find("portablex1");
      if (portable == bySize.end()) continue;
      std::printf("\n%lld KiB per lane, all lanes busy\n%-12s %12s %12s %12s\n", size >> 10,
                  "kernel", "MB/s", "x portable", "x OpenSSL");
      for (const std::string& kernel : kernelOrder_) {
        const auto found = bySize.find(kernel);
        if (found == bySize.end()) continue;
        std::printf("%-12s %12.0f %12.2f %12.2f\n", kernel.c_str(), found->second / 1e6,
                    found->second / portable->second, found->second / openSsl->second);
      }
    }
  }

 private:
  std::map<long long, std::map<std::string, double>> throughput_;  // by size, then by tool
  std::map<long long, std::map<std::string, double>> kernels_;     // by size, then by kernel
  const std::vector<std::string> kernelOrder_;                     // as registered
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kernels = RegisterKernels();
  // Five interleaved runs of each benchmark unless the command line says otherwise: flags given
  // later take the place of these.
  std::vector<char*> arguments = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_display_aggregates_only=true";
  arguments.insert(arguments.end(), {repetitions, interleaving, aggregates});
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  // Colour only on a terminal: a log it is redirected to keeps no escape codes. (Google
  // Benchmark's --benchmark_color applies to its own reporter only.)
  RatioReporter reporter(std::move(kernels), IsTerminal(StandardStream::kOutput)
                                                 ? RatioReporter::OO_ColorTabular
                                                 : RatioReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
