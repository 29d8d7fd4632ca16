// The choice of kernels: the widest the CPU runs that passes its known-answer check, or
// narrower when the environment asks.
#include "digest/md5_kernels.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

const Md5Kernels& Choose() {
  Md5Isa widest = kEveryMd5Isa[std::size(kEveryMd5Isa) - 1];
  if (const char* asked = std::getenv("MFTGEN_MD5_KERNEL")) {
    for (Md5Isa isa : kEveryMd5Isa)
      if (std::strcmp(asked, Md5IsaName(isa)) == 0) widest = isa;
  }
  const Md5Kernels* candidates[std::size(kEveryMd5Isa)];
  std::size_t count = 0;
  for (auto isa = std::rbegin(kEveryMd5Isa); isa != std::rend(kEveryMd5Isa); ++isa) {
    if (*isa > widest) continue;
    if (const Md5Kernels* kernels = Md5KernelsFor(*isa)) candidates[count++] = kernels;
  }
  return FirstMd5KernelsThatPass(candidates, count);
}

}  // namespace

const char* Md5IsaName(Md5Isa isa) {
  static const char* const kNames[] = {"portable", "neon", "sse2", "avx2", "avx512"};  // as Md5Isa
  return kNames[static_cast<int>(isa)];
}

const Md5Kernels& ChosenMd5Kernels() {
  static const Md5Kernels& chosen = Choose();
  return chosen;
}
