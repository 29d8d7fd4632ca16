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

// Four lanes of the portable kernel, and ways to get them wrong that a vector kernel could.
void FourPortableLanes(Md5State* const* states, const unsigned char* const* blocks,
                       std::size_t count) {
  for (int lane = 0; lane < 4; ++lane) Md5TransformBlocks(*states[lane], blocks[lane], count);
}
void LastLaneOneBitOff(Md5State* const* states, const unsigned char* const* blocks,
                       std::size_t count) {
  FourPortableLanes(states, blocks, count);
  states[3]->words[2] ^= 0x100;
}
void LaneTwoReadsLaneOne(Md5State* const* states, const unsigned char* const* blocks,
                         std::size_t count) {
  const unsigned char* const swapped[4] = {blocks[0], blocks[1], blocks[1], blocks[3]};
  FourPortableLanes(states, swapped, count);
}
void FirstBlockOfEachCallOnly(Md5State* const* states, const unsigned char* const* blocks,
                              std::size_t count) {
  FourPortableLanes(states, blocks, count > 0 ? 1 : 0);
}
void LastBlockOfTwoLeftOut(Md5State& state, const unsigned char* blocks, std::size_t count) {
  Md5TransformBlocks(state, blocks, count == 2 ? 1 : count);
}

Md5Kernels WithLanes(Md5LanesKernel lanes) {
  return {Md5Isa::kSse2, Md5TransformBlocks, {{4, lanes, Md5Isa::kSse2}}, 1};
}

TEST(Md5KnownAnswers, ASetWithABrokenKernelIsNotUsedAndTheNextNarrowerIsChecked) {
  const Md5Kernels& portable = *Md5KernelsFor(Md5Isa::kPortable);
  const Md5Kernels good = WithLanes(FourPortableLanes);
  const struct {
    const char* fault;
    Md5Kernels kernels;
  } broken[] = {
      {"one lane's result off by a bit", WithLanes(LastLaneOneBitOff)},
      {"a lane reading another's blocks", WithLanes(LaneTwoReadsLaneOne)},
      {"one block of each call", WithLanes(FirstBlockOfEachCallOnly)},
      {"a one-stream kernel losing a final block",
       {Md5Isa::kAvx2, LastBlockOfTwoLeftOut, {{4, FourPortableLanes, Md5Isa::kSse2}}, 1}},
  };
  ASSERT_TRUE(Md5KernelsPassKnownAnswers(good));
  for (const auto& b : broken) {
    EXPECT_FALSE(Md5KernelsPassKnownAnswers(b.kernels)) << b.fault;
    const Md5Kernels* const candidates[] = {&b.kernels, &good, &portable};
    EXPECT_EQ(&FirstMd5KernelsThatPass(candidates, 3), &good) << b.fault;
    const Md5Kernels* const brokenTwice[] = {&b.kernels, &b.kernels, &portable};
    EXPECT_EQ(&FirstMd5KernelsThatPass(brokenTwice, 3), &portable) << b.fault;
  }
}

}  // namespace
