// Which x86 kernels this CPU runs: CPUID says what the CPU has, XGETBV whether the system saves
// the wider registers on a thread switch.
#include <cpuid.h>

#include <cstdint>

#include "digest/md5_kernels.h"
#include "digest/md5_x86.h"
#include "digest/md5_x86_features.h"

namespace {

constexpr unsigned kSse2 = 1u << 26;       // CPUID 1, EDX
constexpr unsigned kOsXsave = 1u << 27;    // CPUID 1, ECX
constexpr unsigned kAvx = 1u << 28;        // CPUID 1, ECX
constexpr unsigned kBmi1 = 1u << 3;        // CPUID 7, EBX
constexpr unsigned kAvx2 = 1u << 5;        // CPUID 7, EBX
constexpr unsigned kAvx512F = 1u << 16;    // CPUID 7, EBX
constexpr unsigned kAvx512Vl = 1u << 31;   // CPUID 7, EBX
constexpr std::uint32_t kYmmState = 0x6;   // XCR0: SSE and AVX state
constexpr std::uint32_t kZmmState = 0xe6;  // XCR0: and the opmask and upper ZMM state

// AMD's Zen 4 (family 19h) runs each 512-bit operation as two 256-bit halves. There a second
// set of 16 lanes, its units already busy, digests little more (md5_bench: 1.1 times as much on
// pieces in the caches, less from memory), and whole runs took as long or 1% longer with it;
// so it is left unfilled there, where Zen 5, whose units are 512 bits wide, digests 1.6 times
// as much with it.
bool HalvesWideOperations(const X86Report& report) {
  const bool amd = report.leaf0Ebx == 0x68747541 && report.leaf0Edx == 0x69746e65 &&
                   report.leaf0Ecx == 0x444d4163;  // AuthenticAMD
  unsigned family = (report.leaf1Eax >> 8) & 0xf;
  if (family == 0xf) family += (report.leaf1Eax >> 20) & 0xff;
  return amd && family == 0x19;
}

}  // namespace

X86Report ReadX86Report(const X86Instructions& instructions) {
  X86Report report;
  unsigned registers[4] = {};  // EAX, EBX, ECX, EDX
  if (!instructions.cpuid(0, 0, registers)) return report;
  report.leaf0Ebx = registers[1];
  report.leaf0Ecx = registers[2];
  report.leaf0Edx = registers[3];
  if (!instructions.cpuid(1, 0, registers)) return report;
  report.leaf1Eax = registers[0];
  report.leaf1Ecx = registers[2];
  report.leaf1Edx = registers[3];
  if (instructions.cpuid(7, 0, registers)) report.leaf7Ebx = registers[1];
  if ((report.leaf1Ecx & kOsXsave) != 0) report.savedState = instructions.xgetbv();
  return report;
}

X86Report ReadX86Report() {
  return ReadX86Report({[](unsigned leaf, unsigned subleaf, unsigned(&registers)[4]) {
                          return __get_cpuid_count(leaf, subleaf, &registers[0], &registers[1],
                                                   &registers[2], &registers[3]) != 0;
                        },
                        [] {
                          std::uint32_t low = 0, high = 0;
                          __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
                          return low;
                        }});
}

X86Features X86FeaturesFrom(const X86Report& report) {
  X86Features features;
  features.sse2 = (report.leaf1Edx & kSse2) != 0;
  // General registers: no state for the system to save.
  features.bmi1 = (report.leaf7Ebx & kBmi1) != 0;
  const bool avx = (report.leaf1Ecx & kOsXsave) != 0 && (report.leaf1Ecx & kAvx) != 0;
  if (!avx) return features;
  const std::uint32_t saved = report.savedState;
  features.avx2 = (saved & kYmmState) == kYmmState && (report.leaf7Ebx & kAvx2) != 0;
  features.avx512 =
      features.avx2 && (saved & kZmmState) == kZmmState && (report.leaf7Ebx & kAvx512F) != 0;
  features.avx512vl = features.avx512 && (report.leaf7Ebx & kAvx512Vl) != 0;
  features.halvesWideOperations = features.avx512 && HalvesWideOperations(report);
  return features;
}

const Md5Kernels* Md5KernelsFor(Md5Isa isa) {
  static const X86Features features = X86FeaturesFrom(ReadX86Report());
  static const Md5Kernels portable = {Md5Isa::kPortable, Md5TransformBlocks, {}, 0};
  // BMI1's one stream is the shortest chain measured: the AVX-512VL kernel ran at less than half
  // its speed on Zen 5, whose vector operations take two cycles each.
  const Md5BlocksKernel oneStream = features.bmi1 ? Md5BlocksBmi1 : Md5TransformBlocks;
  constexpr Md5LaneKernel kSse2Lanes = {4, Md5LanesSse2, Md5Isa::kSse2};
  constexpr Md5LaneKernel kAvx2Lanes = {8, Md5LanesAvx2, Md5Isa::kAvx2};
  constexpr Md5LaneKernel kAvx512Lanes = {16, Md5LanesAvx512, Md5Isa::kAvx512};
  constexpr Md5LaneKernel kSse2x8Lanes = {8, Md5LanesSse2x8, Md5Isa::kSse2};
  constexpr Md5LaneKernel kAvx2x16Lanes = {16, Md5LanesAvx2x16, Md5Isa::kAvx2};
  constexpr Md5LaneKernel kAvx512x32Lanes = {32, Md5LanesAvx512x32, Md5Isa::kAvx512};
  static const Md5Kernels sse2 = {Md5Isa::kSse2, oneStream, {kSse2Lanes, kSse2x8Lanes}, 2};
  static const Md5Kernels avx2 = {
      Md5Isa::kAvx2, oneStream, {kSse2Lanes, kAvx2Lanes, kAvx2x16Lanes}, 3};
  static const Md5Kernels avx512 = {
      Md5Isa::kAvx512,
      features.bmi1 || !features.avx512vl ? oneStream : Md5BlocksAvx512Vl,
      {kSse2Lanes, kAvx2Lanes, kAvx512Lanes, kAvx512x32Lanes},
      4,
      features.halvesWideOperations ? 16u : 0u};
  switch (isa) {
    case Md5Isa::kPortable:
      return &portable;
    case Md5Isa::kSse2:
      return features.sse2 ? &sse2 : nullptr;
    case Md5Isa::kAvx2:
      return features.avx2 ? &avx2 : nullptr;
    case Md5Isa::kAvx512:
      return features.avx512 ? &avx512 : nullptr;
    case Md5Isa::kNeon:  // aarch64's
      break;
  }
  return nullptr;
}
