// The choice of kernels: what the CPU reports, narrowed by MFTGEN_MD5_KERNEL. CTest runs this
// in a fresh process for each setting (see CMakeLists.txt), as the choice is made once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "digest/md5_kernels.h"
#include "md5_kernel_sets.h"

namespace {

// The widest set the CPU reports at or below the one the environment names (all of them when
// it names none it knows).
Md5Isa Expected() {
  Md5Isa widest = kEveryMd5Isa[std::size(kEveryMd5Isa) - 1];
  if (const char* asked = std::getenv("MFTGEN_MD5_KERNEL")) {
    const auto named =
        std::find_if(std::begin(kEveryMd5Isa), std::end(kEveryMd5Isa),
                     [&](Md5Isa isa) { return std::strcmp(asked, Md5IsaName(isa)) == 0; });
    if (named != std::end(kEveryMd5Isa)) widest = *named;
  }
  Md5Isa expected = Md5Isa::kPortable;
  for (Md5Isa isa : Md5IsasTheCpuReports())
    if (isa <= widest && isa > expected) expected = isa;
  return expected;
}

TEST(ChosenMd5Kernels, AreTheWidestTheCpuReportsWithinWhatTheEnvironmentAsks) {
  const char* asked = std::getenv("MFTGEN_MD5_KERNEL");
  const Md5Isa expected = Expected();
  const Md5Kernels& chosen = ChosenMd5Kernels();
  EXPECT_EQ(Md5IsaName(chosen.isa), std::string(Md5IsaName(expected)))
      << "MFTGEN_MD5_KERNEL=" << (asked ? asked : "(not set)");
  EXPECT_EQ(&chosen, Md5KernelsFor(expected));
}

}  // namespace
