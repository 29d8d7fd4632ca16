// The known-answer check of a kernel set: fixed messages through each of its kernels, against
// digests computed once elsewhere (Python's hashlib) and fixed here.
#include <cstring>

#include "digest/md5_kernels.h"

namespace {

constexpr int kMessages = 16;  // as many as the widest kernel has lanes
constexpr std::size_t kMostBlocks = 5;

// Of 2 to 5 blocks once padded, mixed so that the lanes of every kernel end at different
// blocks and every call covers at least 2 blocks in each lane; some end with two final blocks.
constexpr std::size_t kLengths[kMessages] = {56,  311, 120, 64,  247, 100, 184, 119,
                                             200, 250, 128, 183, 300, 75,  190, 260};

// The digests of the messages: message i holds byte (131 j + 17 i + 1) mod 256 at j.
constexpr const char* kDigests[kMessages] = {
    "c923bcf1a20913d249b939b37617db9e", "72c41066211c02cfdb6bc12b62b7a80b",
    "4f0266247eb31703d3cc767b7ed5ac28", "929c8d0f29741fa990b554a74c53c3be",
    "cb83b4a9f64dd778041ebb3af41d3919", "866dd864a095abe19d8dfde346952824",
    "819fc3ef3f85fb57ad99ba31b31b5870", "40d8627a170b4584445bbdf516f775f3",
    "1e4825d123ac2112f5f31fd959acb9f5", "aa85cdfce3b16aeb948f63e516d17377",
    "6b1fd1faeaf6a52ec9f0c140c7e8a0a0", "ab68c4621752a7cb2e46d987252b0129",
    "1a58bcd9cb62f5a373b5f5e0ccb9650b", "18ae6a962bb70fd1831fc310510d83d7",
    "8bab231d3043169edf4e654f72c10a17", "45f41e1dec317fd41c435bd13d671a05"};

// Every message padded to whole blocks, as a lane digests it.
struct Messages {
  unsigned char blocks[kMessages][64 * kMostBlocks];
  std::size_t blockCount[kMessages];

  Messages() {
    for (int i = 0; i < kMessages; ++i) {
      unsigned char* message = blocks[i];
      for (std::size_t j = 0; j < kLengths[i]; ++j)
        message[j] = static_cast<unsigned char>(131 * j + 17 * i + 1);
      const std::size_t whole = kLengths[i] / 64;
      unsigned char ending[128];
      const std::size_t final = Md5FinalBlocks(message + 64 * whole, kLengths[i], ending);
      std::memcpy(message + 64 * whole, ending, 64 * final);
      blockCount[i] = whole + final;
    }
  }
};

bool Matches(const Md5State& state, int message) {
  char text[kMd5HexLength + 1];
  Md5WriteHex(state, text);
  return std::strcmp(text, kDigests[message]) == 0;
}

bool OneStreamPasses(Md5BlocksKernel kernel, const Messages& messages) {
  for (int i = 0; i < kMessages; ++i) {
    Md5State state = Md5InitialState();
    kernel(state, messages.blocks[i], messages.blockCount[i]);
    if (!Matches(state, i)) return false;
  }
  return true;
}

// The messages in turns of as many as the kernel has lanes. Each call covers the blocks the
// shortest lane still has; a lane that has ended digests another's blocks into a spare state.
bool LanesPass(const Md5LaneKernel& kernel, const Messages& messages) {
  for (unsigned first = 0; first + kernel.lanes <= kMessages; first += kernel.lanes) {
    Md5State states[kMessages], spare[kMessages];
    for (unsigned lane = 0; lane < kernel.lanes; ++lane)
      states[lane] = spare[lane] = Md5InitialState();
    Md5State* lanes[kMessages];
    const unsigned char* blocks[kMessages];
    std::size_t done = 0;
    for (;;) {
      std::size_t count = 0;
      const unsigned char* any = nullptr;
      for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
        if (messages.blockCount[first + lane] <= done) continue;
        const std::size_t left = messages.blockCount[first + lane] - done;
        if (count == 0 || left < count) count = left;
        any = messages.blocks[first + lane] + 64 * done;
      }
      if (count == 0) break;
      for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
        const bool busy = messages.blockCount[first + lane] > done;
        lanes[lane] = busy ? &states[lane] : &spare[lane];
        blocks[lane] = busy ? messages.blocks[first + lane] + 64 * done : any;
      }
      kernel.kernel(lanes, blocks, count);
      done += count;
    }
    for (unsigned lane = 0; lane < kernel.lanes; ++lane)
      if (!Matches(states[lane], static_cast<int>(first + lane))) return false;
  }
  return true;
}

}  // namespace

bool Md5KernelsPassKnownAnswers(const Md5Kernels& kernels) {
  const Messages messages;
  if (!OneStreamPasses(kernels.oneStream, messages)) return false;
  for (unsigned i = 0; i < kernels.laneKernelCount; ++i)
    if (!LanesPass(kernels.laneKernels[i], messages)) return false;
  return true;
}

const Md5Kernels& FirstMd5KernelsThatPass(const Md5Kernels* const* candidates, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (Md5KernelsPassKnownAnswers(*candidates[i])) return *candidates[i];
  return *candidates[count - 1];
}
