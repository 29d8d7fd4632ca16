// The known-answer check of a kernel set: fixed messages through each of its kernels, against
// digests computed once elsewhere (Python's hashlib) and fixed here.
#include <cstring>

#include "digest/md5_kernels.h"

namespace {

// As many as the widest kernel has lanes, so that each of its lanes runs.
constexpr unsigned kMessages = 32;
constexpr std::size_t kMostBlocks = 5;

// Of 2 to 5 blocks once padded, mixed so that the lanes of every kernel end at different
// blocks; some end with two final blocks, some with a tail of 0, 55, 56 or 63 bytes.
constexpr std::size_t kLengths[kMessages] = {56,  311, 120, 64,  247, 100, 184, 119, 200, 250, 128,
                                             183, 300, 75,  190, 260, 248, 119, 192, 63,  130, 311,
                                             56,  240, 183, 255, 191, 65,  304, 127, 70,  215};

// The digests of the messages: message i holds byte (131 j + 17 i + 1) mod 256 at j.
constexpr const char* kDigests[kMessages] = {
    "c923bcf1a20913d249b939b37617db9e", "72c41066211c02cfdb6bc12b62b7a80b",
    "4f0266247eb31703d3cc767b7ed5ac28", "929c8d0f29741fa990b554a74c53c3be",
    "cb83b4a9f64dd778041ebb3af41d3919", "866dd864a095abe19d8dfde346952824",
    "819fc3ef3f85fb57ad99ba31b31b5870", "40d8627a170b4584445bbdf516f775f3",
    "1e4825d123ac2112f5f31fd959acb9f5", "aa85cdfce3b16aeb948f63e516d17377",
    "6b1fd1faeaf6a52ec9f0c140c7e8a0a0", "ab68c4621752a7cb2e46d987252b0129",
    "1a58bcd9cb62f5a373b5f5e0ccb9650b", "18ae6a962bb70fd1831fc310510d83d7",
    "8bab231d3043169edf4e654f72c10a17", "45f41e1dec317fd41c435bd13d671a05",
    "2a71397868f2b00c3a512c1e9374b03d", "8f642bd2774bf4621dbc62f142ef29f7",
    "98dea56abc47d7254b189fd3fa7f2680", "a475670fa467905fd5cd6f25f8790c36",
    "fcd71a4c9993fae9181b3c0c09ff687c", "6f382f3b7a46ae038c97dfee9d2965d4",
    "0d49b4672754c9a3159076ddd9cbb453", "76df690b6161a9e4710b3bcc1413f8e2",
    "fcc11c733c5b21147d9b1571c98132e2", "68167aaa9a10e9f3a5c65a8bc7290e9c",
    "196d38a10598d50ff20c5c358ffe21e7", "09c05dd316ae830ad4e96c9ea4a3e95f",
    "c24d25befa02a85bb56f989e6436d971", "bc6464520beb50262cc1d6fa5f6a9dec",
    "e3ff58c48e0b0404f3a90ba7a3917941", "809c82810d4e30665eea7ce4812ec3a4"};

// Every message padded to whole blocks, as a lane digests it.
struct Messages {
  unsigned char blocks[kMessages][64 * kMostBlocks];
  std::size_t blockCount[kMessages];

  Messages() {
    for (unsigned i = 0; i < kMessages; ++i) {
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

bool Matches(const Md5State& state, unsigned message) {
  char text[kMd5HexLength + 1];
  Md5WriteHex(state, text);
  return std::strcmp(text, kDigests[message]) == 0;
}

bool OneStreamPasses(Md5BlocksKernel kernel, const Messages& messages) {
  for (unsigned i = 0; i < kMessages; ++i) {
    Md5State state = Md5InitialState();
    kernel(state, messages.blocks[i], messages.blockCount[i]);
    if (!Matches(state, i)) return false;
  }
  return true;
}

// The messages in turns of as many as the kernel has lanes, until every message has run, the
// last turn filled from the first messages again. Each call covers the blocks the shortest
// lane still has; a lane that has ended digests another's blocks into a spare state. A kernel
// wider than the messages is not trusted: some of its lanes would go unchecked.
bool LanesPass(const Md5LaneKernel& kernel, const Messages& messages) {
  if (kernel.lanes == 0 || kernel.lanes > kMessages) return false;
  for (unsigned first = 0; first < kMessages; first += kernel.lanes) {
    unsigned message[kMessages];
    Md5State states[kMessages], spare[kMessages];
    for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
      message[lane] = (first + lane) % kMessages;
      states[lane] = spare[lane] = Md5InitialState();
    }
    Md5State* lanes[kMessages];
    const unsigned char* blocks[kMessages];
    std::size_t done = 0;
    for (;;) {
      std::size_t count = 0;
      const unsigned char* any = nullptr;
      for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
        if (messages.blockCount[message[lane]] <= done) continue;
        const std::size_t left = messages.blockCount[message[lane]] - done;
        if (count == 0 || left < count) count = left;
        any = messages.blocks[message[lane]] + 64 * done;
      }
      if (count == 0) break;
      for (unsigned lane = 0; lane < kernel.lanes; ++lane) {
        const bool busy = messages.blockCount[message[lane]] > done;
        lanes[lane] = busy ? &states[lane] : &spare[lane];
        blocks[lane] = busy ? messages.blocks[message[lane]] + 64 * done : any;
      }
      kernel.kernel(lanes, blocks, count);
      done += count;
    }
    for (unsigned lane = 0; lane < kernel.lanes; ++lane)
      if (!Matches(states[lane], message[lane])) return false;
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
