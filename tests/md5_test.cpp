// MD5 against RFC 1321's test suite and independent references, whole and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_kernels.h"
#include "md5_kernel_sets.h"
#include "md5_references.h"

namespace {

std::string Md5Of(const std::string& bytes) {
  char text[kMd5HexLength + 1];
  Md5Hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
  return text;
}

std::string Finished(Md5Stream& stream) {
  char text[kMd5HexLength + 1];
  stream.Finish(text);
  return text;
}

const std::vector<std::string>& kReference = ShortMd5References();

TEST(Md5, MatchesTheRfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Of(c.message), c.digest) << '"' << c.message << '"';
}

// Every length from 0 to five blocks, so each tail length and the one- and two-final-block
// cases are met several times, with a byte pattern that has no zero runs.
TEST(Md5, MatchesAnIndependentReferenceForEveryLengthUpTo320) {
  for (std::size_t length = 0; length < kReference.size(); ++length)
    EXPECT_EQ(Md5Of(ReferencePattern(length)), kReference[length]) << "length " << length;
}

// Messages of many blocks, whole and through a stream in pieces that end inside a block.
TEST(Md5, MatchesIndependentReferencesForLongMessages) {
  const std::string pattern = ReferencePattern(LongMd5References().back().length);
  for (const LongMd5Reference& reference : LongMd5References()) {
    EXPECT_EQ(Md5Of(pattern.substr(0, reference.length)), reference.digest) << reference.length;
    Md5Stream stream;
    for (std::size_t done = 0; done < reference.length; done += 4099)
      stream.Update(pattern.data() + done, std::min<std::size_t>(4099, reference.length - done));
    EXPECT_EQ(Finished(stream), reference.digest) << reference.length << " in pieces";
  }
}

// Every split of every length up to five blocks: pieces that end inside a block, on a block
// boundary, and empty ones.
TEST(Md5Stream, AgreesWithTheReferenceForEverySplitIntoPieces) {
  const std::string pattern = ReferencePattern(kReference.size() - 1);
  for (std::size_t length = 0; length < kReference.size(); ++length) {
    for (std::size_t split = 0; split <= length; ++split) {
      Md5Stream stream;
      stream.Update(pattern.data(), split);
      stream.Update(pattern.data() + split, 0);
      stream.Update(pattern.data() + split, length - split);
      ASSERT_EQ(Finished(stream), kReference[length]) << "length " << length << " split " << split;
    }
    Md5Stream byteByByte;
    for (std::size_t i = 0; i < length; ++i) byteByByte.Update(pattern.data() + i, 1);
    ASSERT_EQ(Finished(byteByByte), kReference[length]) << "length " << length << " by bytes";
  }
}

// Past 2^32 bytes the bit length needs all 64 bits. 4 GiB + 1 MiB + 123 bytes of the
// pattern, fed in 1 MiB pieces; the digest was made once with Python's hashlib. Takes
// seconds, so it runs with the large-input tests.
TEST(LargeInputMd5Stream, MatchesAnIndependentReferencePastFourGiB) {
  const std::string piece = ReferencePattern(1 << 20);  // a whole number of periods
  Md5Stream stream;
  for (int i = 0; i < 4097; ++i) stream.Update(piece.data(), piece.size());
  stream.Update(piece.data(), 123);
  EXPECT_EQ(Finished(stream), "6958bdfd9f9a0d529bc458a9a1c02821");
}

struct TestedLaneKernel {
  std::string name;  // the set's that brings it first
  Md5LaneKernel kernel;
};

// Each lane kernel of the given sets once, though several sets share it.
std::vector<TestedLaneKernel> LaneKernelsOf(const std::vector<TestedMd5Kernels>& sets) {
  std::vector<TestedLaneKernel> kernels;
  for (const TestedMd5Kernels& set : sets) {
    for (unsigned i = 0; i < set.kernels->laneKernelCount; ++i) {
      const Md5LaneKernel& kernel = set.kernels->laneKernels[i];
      if (std::none_of(kernels.begin(), kernels.end(),
                       [&](const TestedLaneKernel& k) { return k.kernel.kernel == kernel.kernel; }))
        kernels.push_back({set.name, kernel});
    }
  }
  return kernels;
}

// A message with its final blocks, as a lane digests it.
std::vector<unsigned char> Padded(const std::string& message) {
  const std::size_t whole = message.size() / 64 * 64;
  std::vector<unsigned char> padded(message.begin(), message.begin() + whole);
  unsigned char ending[128];
  const std::size_t blocks = Md5FinalBlocks(
      reinterpret_cast<const unsigned char*>(message.data()) + whole, message.size(), ending);
  padded.insert(padded.end(), ending, ending + 64 * blocks);
  return padded;
}

// Digests messages in kernel's lanes: each lane takes the next message as soon as its last
// one ends, so lanes of different lengths end at different blocks; each call covers the
// blocks the shortest lane has left, at most most; lanes without a message digest another
// lane's blocks into spare states.
std::vector<std::string> DigestInLanes(const Md5LaneKernel& kernel,
                                       const std::vector<std::string>& messages, std::size_t most) {
  struct Lane {
    std::size_t message = 0;
    std::vector<unsigned char> blocks;
    std::size_t done = 0;  // blocks digested
    Md5State state;
  };
  std::vector<Lane> lanes(kernel.lanes);
  std::vector<bool> busy(kernel.lanes, false);
  std::vector<Md5State> spare(kernel.lanes);
  std::vector<std::string> digests(messages.size());
  std::size_t next = 0;
  for (;;) {
    for (unsigned i = 0; i < kernel.lanes; ++i) {
      if (busy[i] || next == messages.size()) continue;
      lanes[i] = {next, Padded(messages[next]), 0, Md5InitialState()};
      busy[i] = true;
      ++next;
    }
    std::vector<unsigned> active;
    for (unsigned i = 0; i < kernel.lanes; ++i)
      if (busy[i]) active.push_back(i);
    if (active.empty()) return digests;
    std::size_t count = most;
    for (unsigned i : active) count = std::min(count, lanes[i].blocks.size() / 64 - lanes[i].done);
    std::vector<Md5State*> states(kernel.lanes);
    std::vector<const unsigned char*> pointers(kernel.lanes);
    const unsigned char* anyBlocks = lanes[active[0]].blocks.data() + 64 * lanes[active[0]].done;
    for (unsigned i = 0; i < kernel.lanes; ++i) {
      states[i] = busy[i] ? &lanes[i].state : &spare[i];
      pointers[i] = busy[i] ? lanes[i].blocks.data() + 64 * lanes[i].done : anyBlocks;
    }
    kernel.kernel(states.data(), pointers.data(), count);
    for (unsigned i : active) {
      lanes[i].done += count;
      if (lanes[i].done * 64 < lanes[i].blocks.size()) continue;
      char text[kMd5HexLength + 1];
      Md5WriteHex(lanes[i].state, text);
      digests[lanes[i].message] = text;
      busy[i] = false;
    }
  }
}

TEST(Md5Kernels, EveryOneStreamKernelMatchesTheReferenceForEveryLength) {
  const std::string pattern = ReferencePattern(LongMd5References().back().length);
  for (const TestedMd5Kernels& set : TestedMd5KernelSets()) {
    for (std::size_t length = 0; length < kReference.size(); ++length) {
      Md5Stream stream(set.kernels->oneStream);
      stream.Update(pattern.data(), length);
      ASSERT_EQ(Finished(stream), kReference[length]) << set.name << " length " << length;
    }
    for (const LongMd5Reference& reference : LongMd5References()) {
      Md5Stream stream(set.kernels->oneStream);
      stream.Update(pattern.data(), reference.length);
      ASSERT_EQ(Finished(stream), reference.digest) << set.name << " length " << reference.length;
    }
  }
}

// The reference lengths 0 to 320 in an order that mixes short and long neighbours, and some
// of many blocks, through calls of one block, a few, and all the shortest lane has.
TEST(Md5Kernels, EveryLaneKernelDigestsLanesOfDifferentLengthsEndingAtDifferentBlocks) {
  std::vector<std::string> messages;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kReference.size(); ++i) {
    const std::size_t length = (i * 97) % kReference.size();
    messages.push_back(ReferencePattern(length));
    expected.push_back(kReference[length]);
  }
  for (std::size_t length : {4096u, 4097u, 100000u, 65536u + 55u, 131073u}) {
    messages.push_back(ReferencePattern(length));
    expected.push_back(ReferenceMd5(length));
  }
  for (const TestedLaneKernel& tested : LaneKernelsOf(TestedMd5KernelSets())) {
    for (std::size_t most : {std::size_t{1}, std::size_t{3}, ~std::size_t{0}}) {
      EXPECT_EQ(DigestInLanes(tested.kernel, messages, most), expected)
          << tested.name << ", " << tested.kernel.lanes << " lanes, at most " << most
          << " blocks a call";
    }
  }
}

// Past 2^32 bytes the bit length needs all 64 bits: the reference stream above, in each
// one-stream kernel and in every lane of each lane kernel the CPU runs (emulated kernels would
// take minutes). Each goes on from the stream's state at 4 GiB, made once by the portable
// kernel: a kernel carries nothing from one call to the next but the states, so the 4,096 calls
// on the same MiB before it would show nothing the last one does not (the stream above runs them
// all), and took a minute in all.
TEST(LargeInputMd5Kernels, MatchTheReferencePastFourGiB) {
  const std::string piece = ReferencePattern(1 << 20);
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const char* const reference = "6958bdfd9f9a0d529bc458a9a1c02821";
  const std::uint64_t length = 4097ull * piece.size() + 123;
  unsigned char ending[128];
  std::vector<Md5BlocksKernel> oneStreamKernels;
  std::vector<TestedMd5Kernels> runnable;
  for (const Md5Kernels* kernels : RunnableMd5Kernels()) {
    runnable.push_back({Md5IsaName(kernels->isa), kernels});
    if (std::find(oneStreamKernels.begin(), oneStreamKernels.end(), kernels->oneStream) ==
        oneStreamKernels.end())
      oneStreamKernels.push_back(kernels->oneStream);
  }
  Md5State atFourGiB = Md5InitialState();
  for (int i = 0; i < 4096; ++i)
    Md5KernelsFor(Md5Isa::kPortable)->oneStream(atFourGiB, bytes, piece.size() / 64);
  for (Md5BlocksKernel kernel : oneStreamKernels) {
    Md5Stream stream(kernel, atFourGiB, 4096ull * piece.size());
    stream.Update(piece.data(), piece.size());
    stream.Update(piece.data(), 123);
    EXPECT_EQ(Finished(stream), reference);
  }
  for (const TestedLaneKernel& tested : LaneKernelsOf(runnable)) {
    const Md5LaneKernel& kernel = tested.kernel;
    std::vector<Md5State> states(kernel.lanes, atFourGiB);
    std::vector<Md5State*> lanes;
    for (Md5State& state : states) lanes.push_back(&state);
    const std::vector<const unsigned char*> whole(kernel.lanes, bytes);
    kernel.kernel(lanes.data(), whole.data(), piece.size() / 64);  // the 4,097th MiB
    kernel.kernel(lanes.data(), whole.data(), 1);                  // 64 of the last 123 bytes
    const std::size_t blocks = Md5FinalBlocks(bytes + 64, length, ending);
    const std::vector<const unsigned char*> last(kernel.lanes, ending);
    kernel.kernel(lanes.data(), last.data(), blocks);
    for (const Md5State& state : states) {
      char text[kMd5HexLength + 1];
      Md5WriteHex(state, text);
      EXPECT_EQ(std::string(text), reference) << kernel.lanes << " lanes";
    }
  }
}

}  // namespace
