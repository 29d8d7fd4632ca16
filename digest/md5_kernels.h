// The MD5 block kernels a run may use: one stream, and independent streams in a vector's lanes,
// chosen once for the CPU.
#pragma once

#include <cstddef>

#include "digest/md5.h"

// Processes count consecutive 64-byte blocks in each of a kernel's lanes: lane i's blocks
// start at blocks[i] and go into *states[i]. Every lane is given; a lane without a stream of
// its own may point anywhere that holds count blocks.
using Md5LanesKernel = void (*)(Md5State* const* states, const unsigned char* const* blocks,
                                std::size_t count);

// The instruction sets with kernels of their own, narrowest first. NEON (aarch64) has as many
// lanes as SSE2 and comes before it, so that a name of the other architecture narrows the choice
// to this one's widest below it.
enum class Md5Isa { kPortable, kNeon, kSse2, kAvx2, kAvx512 };
inline constexpr Md5Isa kEveryMd5Isa[] = {Md5Isa::kPortable, Md5Isa::kNeon, Md5Isa::kSse2,
                                          Md5Isa::kAvx2, Md5Isa::kAvx512};

// The name MFTGEN_MD5_KERNEL gives isa.
const char* Md5IsaName(Md5Isa isa);

struct Md5LaneKernel {
  unsigned lanes;
  Md5LanesKernel kernel;
  Md5Isa isa;  // the instruction set it is built for
};

// One instruction set's kernels: one stream, and lane kernels from the narrowest.
struct Md5Kernels {
  Md5Isa isa;
  Md5BlocksKernel oneStream;
  Md5LaneKernel laneKernels[4];
  unsigned laneKernelCount;
  // Where the wider kernels add no speed on this CPU, the most lanes worth filling; 0: as many
  // as the widest kernel has. The kernels above it are still checked, tested and measured.
  unsigned lanesWorthFilling = 0;

  // The most streams one call digests at once: the widest lane kernel's, or fewer where wider
  // ones are not worth filling; 1 without lane kernels.
  unsigned MostLanes() const {
    if (laneKernelCount == 0) return 1;
    const unsigned widest = laneKernels[laneKernelCount - 1].lanes;
    return lanesWorthFilling != 0 && lanesWorthFilling < widest ? lanesWorthFilling : widest;
  }
};

// The kernels of isa, or nullptr where this CPU, or the system's saving of its registers,
// cannot run them.
const Md5Kernels* Md5KernelsFor(Md5Isa isa);

// The widest kernels the CPU runs, chosen at the first call. The environment variable
// MFTGEN_MD5_KERNEL (portable, neon, sse2, avx2 or avx512) narrows the choice, for tests and
// measurements; a name the CPU cannot run chooses the widest below it. A set is chosen only
// once it has passed its known-answer check.
const Md5Kernels& ChosenMd5Kernels();

// The known-answer check: whether each kernel of kernels, on a fixed input (lanes of different
// lengths, streams of several blocks), gives the digests fixed in the code. It keeps a CPU
// fault, a system that does not save the registers it says it saves, or a miscompiled kernel
// from ever writing a wrong digest. Costs microseconds.
bool Md5KernelsPassKnownAnswers(const Md5Kernels& kernels);

// The first of count candidates, widest first, that passes the known-answer check; the last,
// the portable kernel, when none does, as there is nothing narrower left. ChosenMd5Kernels
// asks it with the sets the CPU runs; tests with broken ones.
const Md5Kernels& FirstMd5KernelsThatPass(const Md5Kernels* const* candidates, std::size_t count);
