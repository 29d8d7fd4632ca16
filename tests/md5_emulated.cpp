// The emulated AVX-512 kernel set. The kernel files are built a second time over SIMDe, under
// other names (see CMakeLists.txt), so that they never stand in for the real ones.
#include <cstddef>

#include "md5_kernel_sets.h"

void Md5LanesAvx512Emulated(Md5State* const* states, const unsigned char* const* blocks,
                            std::size_t count);
void Md5LanesAvx512x32Emulated(Md5State* const* states, const unsigned char* const* blocks,
                               std::size_t count);
void Md5BlocksAvx512VlEmulated(Md5State& state, const unsigned char* blocks, std::size_t count);

namespace {

// The AVX-512 set's shape: the AVX2 set's two narrowest lane kernels, then the two AVX-512 ones.
Md5Kernels WithEmulatedAvx512(Md5Kernels kernels) {
  kernels.isa = Md5Isa::kAvx512;
  kernels.oneStream = Md5BlocksAvx512VlEmulated;
  kernels.laneKernelCount = 2;
  kernels.laneKernels[kernels.laneKernelCount++] = {16, Md5LanesAvx512Emulated, Md5Isa::kAvx512};
  kernels.laneKernels[kernels.laneKernelCount++] = {32, Md5LanesAvx512x32Emulated, Md5Isa::kAvx512};
  return kernels;
}

}  // namespace

const Md5Kernels* EmulatedAvx512Kernels() {
  const Md5Kernels* avx2 = Md5KernelsFor(Md5Isa::kAvx2);
  if (avx2 == nullptr) return nullptr;
  static const Md5Kernels emulated = WithEmulatedAvx512(*avx2);
  return &emulated;
}
