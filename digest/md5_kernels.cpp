// The choice of kernels: the widest the CPU runs, or narrower when the environment asks.
#include "digest/md5_kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

const Md5Kernels& Choose() {
  int widest = static_cast<int>(Md5Isa::kAvx512);
  if (const char* asked = std::getenv("MFTGEN_MD5_KERNEL")) {
    for (Md5Isa isa : kEveryMd5Isa)
      if (std::strcmp(asked, Md5IsaName(isa)) == 0) widest = static_cast<int>(isa);
  }
  for (int isa = widest; isa > 0; --isa) {
    if (const Md5Kernels* kernels = Md5KernelsFor(static_cast<Md5Isa>(isa))) return *kernels;
  }
  return *Md5KernelsFor(Md5Isa::kPortable);
}

}  // namespace

const char* Md5IsaName(Md5Isa isa) {
  static const char* const kNames[] = {"portable", "sse2", "avx2", "avx512"};  // as Md5Isa
  return kNames[static_cast<int>(isa)];
}

const Md5Kernels& ChosenMd5Kernels() {
  static const Md5Kernels& chosen = Choose();
  return chosen;
}
