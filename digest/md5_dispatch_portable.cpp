// The kernels where there are no vector kernels: the portable one-stream kernel alone.
#include "digest/md5_kernels.h"

const Md5Kernels* Md5KernelsFor(Md5Isa isa) {
  static const Md5Kernels portable = {Md5Isa::kPortable, Md5TransformBlocks, {}, 0};
  return isa == Md5Isa::kPortable ? &portable : nullptr;
}
