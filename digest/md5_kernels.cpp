// The choice of kernels: the widest the CPU runs, or narrower when the environment asks.
#include "digest/md5_kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr struct {
  const char* name;
  Md5Isa isa;
} kNames[] = {{"portable", Md5Isa::kPortable},
              {"sse2", Md5Isa::kSse2},
              {"avx2", Md5Isa::kAvx2},
              {"avx512", Md5Isa::kAvx512}};

const Md5Kernels& Choose() {
  int widest = static_cast<int>(Md5Isa::kAvx512);
  if (const char* asked = std::getenv("MFTGEN_MD5_KERNEL")) {
    for (const auto& entry : kNames)
      if (std::strcmp(asked, entry.name) == 0) widest = static_cast<int>(entry.isa);
  }
  for (int isa = widest; isa > 0; --isa) {
    if (const Md5Kernels* kernels = Md5KernelsFor(static_cast<Md5Isa>(isa))) return *kernels;
  }
  return *Md5KernelsFor(Md5Isa::kPortable);
}

}  // namespace

const Md5Kernels& ChosenMd5Kernels() {
  static const Md5Kernels& chosen = Choose();
  return chosen;
}
