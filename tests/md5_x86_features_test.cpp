// Which instruction sets a CPU's report allows: the wider registers only where the system says
// it saves them (XGETBV), whatever CPUID says the CPU has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "digest/md5_x86_features.h"

namespace {

constexpr std::uint32_t kSse2 = 1u << 26;                                       // CPUID 1, EDX
constexpr std::uint32_t kOsXsave = 1u << 27, kAvx = 1u << 28;                   // CPUID 1, ECX
constexpr std::uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5;                       // CPUID 7, EBX
constexpr std::uint32_t kAvx512F = 1u << 16, kAvx512Vl = 1u << 31;              // CPUID 7, EBX
constexpr std::uint32_t kX87 = 0x1, kSseState = 0x2, kAvxState = 0x4;           // XCR0
constexpr std::uint32_t kOpmask = 0x20, kZmmHigh256 = 0x40, kHigh16Zmm = 0x80;  // XCR0
constexpr std::uint32_t kEverySavedState =
    kX87 | kSseState | kAvxState | kOpmask | kZmmHigh256 | kHigh16Zmm;

// A CPU with every instruction set the kernels use, and what its system saves.
X86Report EveryInstructionSet(std::uint32_t savedState) {
  X86Report report;
  report.leaf1Edx = kSse2;
  report.leaf1Ecx = kOsXsave | kAvx;
  report.leaf7Ebx = kBmi1 | kAvx2 | kAvx512F | kAvx512Vl;
  report.savedState = savedState;
  return report;
}

TEST(X86Features, WiderRegistersOnlyWhereTheSystemSavesThem) {
  X86Report noOsXsave = EveryInstructionSet(kEverySavedState);
  noOsXsave.leaf1Ecx &= ~kOsXsave;  // XGETBV would not even be read
  X86Report noAvx = EveryInstructionSet(kEverySavedState);
  noAvx.leaf1Ecx &= ~kAvx;
  X86Report noAvx512 = EveryInstructionSet(kEverySavedState);
  noAvx512.leaf7Ebx &= ~kAvx512F;
  const struct {
    const char* what;
    X86Report report;
    bool avx2, avx512;
  } cases[] = {
      {"every state saved", EveryInstructionSet(kEverySavedState), true, true},
      {"no opmask state", EveryInstructionSet(kEverySavedState & ~kOpmask), true, false},
      {"no upper halves of ZMM 0-15", EveryInstructionSet(kEverySavedState & ~kZmmHigh256), true,
       false},
      {"no ZMM 16-31", EveryInstructionSet(kEverySavedState & ~kHigh16Zmm), true, false},
      {"SSE and AVX state only", EveryInstructionSet(kX87 | kSseState | kAvxState), true, false},
      {"no AVX state", EveryInstructionSet(kEverySavedState & ~kAvxState), false, false},
      {"x87 and SSE state only", EveryInstructionSet(kX87 | kSseState), false, false},
      {"no OSXSAVE", noOsXsave, false, false},
      {"no AVX", noAvx, false, false},
      {"AVX2 without AVX-512F", noAvx512, true, false},
  };
  for (const auto& c : cases) {
    const X86Features features = X86FeaturesFrom(c.report);
    EXPECT_EQ(features.avx2, c.avx2) << c.what;
    EXPECT_EQ(features.avx512, c.avx512) << c.what;
    EXPECT_EQ(features.avx512vl, c.avx512) << c.what;
    // SSE2 and BMI1 need nothing saved beyond what every x86-64 system saves.
    EXPECT_TRUE(features.sse2) << c.what;
    EXPECT_TRUE(features.bmi1) << c.what;
  }
}

// XGETBV faults where CPUID does not report OSXSAVE (Nehalem and older, or a system that never
// enabled it), whatever AVX bits the CPU reports: it is then never read, and nothing wider than
// SSE2 is used.
TEST(X86Features, XgetbvIsReadOnlyWhereCpuidReportsOsxsave) {
  const struct {
    const char* what;
    std::uint32_t leaf1Ecx;
    bool xgetbvRead, avx2;
  } cases[] = {
      {"AVX bits without OSXSAVE", kAvx, false, false},
      {"OSXSAVE and AVX", kOsXsave | kAvx, true, true},
  };
  for (const auto& c : cases) {
    // CPUID's leaves 0 to 7, each EAX, EBX, ECX, EDX: the highest leaf; SSE2 and the bits
    // of the case; BMI1, AVX2 and AVX-512.
    unsigned leaves[8][4] = {};
    leaves[0][0] = 7;
    leaves[1][2] = c.leaf1Ecx;
    leaves[1][3] = kSse2;
    leaves[7][1] = kBmi1 | kAvx2 | kAvx512F | kAvx512Vl;
    bool xgetbvRead = false;
    const X86Instructions cpu = {[&](unsigned leaf, unsigned, unsigned(&registers)[4]) {
                                   if (leaf >= std::size(leaves)) return false;
                                   std::copy(std::begin(leaves[leaf]), std::end(leaves[leaf]),
                                             registers);
                                   return true;
                                 },
                                 [&] {
                                   xgetbvRead = true;
                                   return kEverySavedState;
                                 }};
    const X86Report report = ReadX86Report(cpu);
    EXPECT_EQ(xgetbvRead, c.xgetbvRead) << c.what;
    const X86Features features = X86FeaturesFrom(report);
    EXPECT_EQ(features.avx2, c.avx2) << c.what;
    EXPECT_EQ(features.avx512, c.avx2) << c.what;
    EXPECT_TRUE(features.sse2) << c.what;
  }
}

}  // namespace
