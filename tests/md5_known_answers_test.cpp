// The known-answer check: every kernel set passes it, and a set with one broken kernel is not
// used, the next narrower one is.
#include <gtest/gtest.h>

#include <vector>

#include "digest/md5_kernels.h"
#include "md5_kernel_sets.h"

namespace {

TEST(Md5KnownAnswers, EveryKernelSetPasses) {
  for (const TestedMd5Kernels& set : TestedMd5KernelSets())
    EXPECT_TRUE(Md5KernelsPassKnownAnswers(*set.kernels)) << set.name;
}

// kLanes lanes of the portable kernel, and ways to get them wrong that a vector kernel could.
template <unsigned kLanes>
void PortableLanes(Md5State* const* states, const unsigned char* const* blocks, std::size_t count) {
  // Lanes run one after another, each through all its blocks. That matches a vector kernel as long
  // as no two lanes share a state.
  for (unsigned lane = 0; lane < kLanes; ++lane)
    Md5TransformBlocks(*states[lane], blocks[lane], count);
}
template <unsigned kLanes>
void LastLaneOneBitOff(Md5State* const* states, const unsigned char* const* blocks,
                       std::size_t count) {
  PortableLanes<kLanes>(states, blocks, count);
  // Flipped after a correct digest, so one bit of one word in the last lane is the sole
  // difference.
  states[kLanes - 1]->words[2] ^= 0x100;
}
void LaneTwoReadsLaneOne(Md5State* const* states, const unsigned char* const* blocks,
                         std::size_t count) {
  // Lanes 0, 1 and 3 stay right. Lane 2 comes out wrong only where its blocks differ from lane
  // 1's.
  const unsigned char* const swapped[4] = {blocks[0], blocks[1], blocks[1], blocks[3]};
  PortableLanes<4>(states, swapped, count);
}
// Two sets of 16 lanes, the second reading the first one's blocks.
void SecondSetReadsTheFirst(Md5State* const* states, const unsigned char* const* blocks,
                            std::size_t count) {
  const unsigned char* first[32];
  // Lane 16 reads blocks[0] and lane 31 reads blocks[15], so the fault shows only if lanes 16
  // apart are given different messages.
  for (unsigned lane = 0; lane < 32; ++lane) first[lane] = blocks[lane % 16];
  PortableLanes<32>(states, first, count);
}
void FirstBlockOfEachCallOnly(Md5State* const* states, const unsigned char* const* blocks,
                              std::size_t count) {
  // A call of three blocks digests one, while calls of one block or none stay right, so only
  // longer calls show the fault.
  PortableLanes<4>(states, blocks, count > 0 ? 1 : 0);
}
void LastBlockOfTwoLeftOut(Md5State& state, const unsigned char* blocks, std::size_t count) {
  // Calls of one or three blocks are right; only a call of exactly two loses its second.
  Md5TransformBlocks(state, blocks, count == 2 ? 1 : count);
}

Md5Kernels WithLanes(Md5LanesKernel lanes) {
  // The isa values here are labels: the code behind them is portable, so these sets run on any
  // CPU.
  return {Md5Isa::kSse2, Md5TransformBlocks, {{4, lanes, Md5Isa::kSse2}}, 1};
}

// The shape of the widest sets: good kernels of 4, 8 and 16 lanes, as far as they are narrower,
// below widest.
Md5Kernels WithWidest(Md5LaneKernel widest) {
  const Md5LaneKernel good[] = {{4, PortableLanes<4>, Md5Isa::kSse2},
                                {8, PortableLanes<8>, Md5Isa::kAvx2},
                                {16, PortableLanes<16>, Md5Isa::kAvx512}};
  Md5Kernels kernels = {Md5Isa::kAvx512, Md5TransformBlocks, {}, 0};
  // A widest of 16 lanes gets 4 and 8 below it, one of 32 gets all three. The strict comparison
  // keeps a good kernel from standing beside a broken one of the same width.
  for (const Md5LaneKernel& kernel : good)
    if (kernel.lanes < widest.lanes) kernels.laneKernels[kernels.laneKernelCount++] = kernel;
  kernels.laneKernels[kernels.laneKernelCount++] = widest;
  return kernels;
}

TEST(Md5KnownAnswers, ASetWithABrokenKernelIsNotUsedAndTheNextNarrowerIsChecked) {
  const Md5Kernels& portable = *Md5KernelsFor(Md5Isa::kPortable);
  const Md5Kernels good = WithLanes(PortableLanes<4>);
  const struct {
    const char* fault;
    Md5Kernels kernels;
  } broken[] = {
      {"one lane's result off by a bit", WithLanes(LastLaneOneBitOff<4>)},
      {"the last lane of the widest kernel, of 16 lanes, off by a bit",
       WithWidest({16, LastLaneOneBitOff<16>, Md5Isa::kAvx512})},
      {"the last lane of the widest kernel, of 32 lanes, off by a bit",
       WithWidest({32, LastLaneOneBitOff<32>, Md5Isa::kAvx512})},
      {"the second set of 16 lanes reading the first one's blocks",
       WithWidest({32, SecondSetReadsTheFirst, Md5Isa::kAvx512})},
      {"a lane reading another's blocks", WithLanes(LaneTwoReadsLaneOne)},
      {"one block of each call", WithLanes(FirstBlockOfEachCallOnly)},
      {"a one-stream kernel losing a final block",
       {Md5Isa::kAvx2, LastBlockOfTwoLeftOut, {{4, PortableLanes<4>, Md5Isa::kSse2}}, 1}},
  };
  // The unbroken sets must pass first, or a check that refused everything would satisfy the
  // expectations below.
  ASSERT_TRUE(Md5KernelsPassKnownAnswers(good));
  ASSERT_TRUE(Md5KernelsPassKnownAnswers(WithWidest({32, PortableLanes<32>, Md5Isa::kAvx512})));
  for (const auto& b : broken) {
    EXPECT_FALSE(Md5KernelsPassKnownAnswers(b.kernels)) << b.fault;
    // Addresses are compared, so the choice must return the candidate itself and not an equal
    // copy.
    const Md5Kernels* const candidates[] = {&b.kernels, &good, &portable};
    EXPECT_EQ(&FirstMd5KernelsThatPass(candidates, 3), &good) << b.fault;
    // Two failures in a row show that the search goes on past the second candidate.
    const Md5Kernels* const brokenTwice[] = {&b.kernels, &b.kernels, &portable};
    EXPECT_EQ(&FirstMd5KernelsThatPass(brokenTwice, 3), &portable) << b.fault;
  }
}

}  // namespace
