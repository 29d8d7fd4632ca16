// The aarch64 kernels: every aarch64 CPU has Advanced SIMD, so no run-time check is needed.
#include "digest/md5_arm.h"
#include "digest/md5_kernels.h"

const Md5Kernels* Md5KernelsFor(Md5Isa isa) {
  static const Md5Kernels portable = {Md5Isa::kPortable, Md5TransformBlocks, {}, 0};
  static const Md5Kernels neon = {
      Md5Isa::kNeon, Md5TransformBlocks, {{4, Md5LanesNeon, Md5Isa::kNeon}}, 1};
  switch (isa) {
    case Md5Isa::kPortable:
      return &portable;
    case Md5Isa::kNeon:
      return &neon;
    default:
      return nullptr;
  }
}
