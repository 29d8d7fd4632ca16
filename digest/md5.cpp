// MD5 as RFC 1321 gives it: one block step, padding of the final one or two blocks.
#include "digest/md5.h"

#include <algorithm>
#include <cstring>

#include "digest/md5_kernels.h"
#include "digest/md5_rounds.h"

namespace {

inline std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions, each added into a, in forms equal to RFC 1321's F, G, H and I that leave
// b, the word computed last, as late in each as possible: the steps form one chain of dependent
// additions, and only its length limits the speed.
inline void AddF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += d ^ (b & (c ^ d));
}
// b AND d and c AND NOT d share no bit, so their OR is their sum, added one term at a time: b
// joins at the last addition.
inline void AddG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += c & ~d;
  a += b & d;
}
inline void AddH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += b ^ (c ^ d);
}
inline void AddI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += c ^ (b | ~d);
}

inline std::uint32_t LoadLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

using AddRound = void (*)(std::uint32_t&, std::uint32_t, std::uint32_t, std::uint32_t);

// One step: adds the round function, message word k and constant i to a, rotates by s, adds b.
// The word and constant go in first, while b is still being computed. Words are read straight
// from the block: a copy of all sixteen costs registers the 32-bit build does not have.
template <AddRound Round>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 const unsigned char* block, int k, int s, int i) {
  a += LoadLittleEndian(block + 4 * k) + kMd5Sine[i];
  Round(a, b, c, d);
  a = b + RotateLeft(a, s);
}

inline void StoreLittleEndian(std::uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void Md5Transform(Md5State& state, const unsigned char* block) {
  std::uint32_t a = state.words[0], b = state.words[1], c = state.words[2], d = state.words[3];

  Step<AddF>(a, b, c, d, block, 0, 7, 0);
  Step<AddF>(d, a, b, c, block, 1, 12, 1);
  Step<AddF>(c, d, a, b, block, 2, 17, 2);
  Step<AddF>(b, c, d, a, block, 3, 22, 3);
  Step<AddF>(a, b, c, d, block, 4, 7, 4);
  Step<AddF>(d, a, b, c, block, 5, 12, 5);
  Step<AddF>(c, d, a, b, block, 6, 17, 6);
  Step<AddF>(b, c, d, a, block, 7, 22, 7);
  Step<AddF>(a, b, c, d, block, 8, 7, 8);
  Step<AddF>(d, a, b, c, block, 9, 12, 9);
  Step<AddF>(c, d, a, b, block, 10, 17, 10);
  Step<AddF>(b, c, d, a, block, 11, 22, 11);
  Step<AddF>(a, b, c, d, block, 12, 7, 12);
  Step<AddF>(d, a, b, c, block, 13, 12, 13);
  Step<AddF>(c, d, a, b, block, 14, 17, 14);
  Step<AddF>(b, c, d, a, block, 15, 22, 15);

  Step<AddG>(a, b, c, d, block, 1, 5, 16);
  Step<AddG>(d, a, b, c, block, 6, 9, 17);
  Step<AddG>(c, d, a, b, block, 11, 14, 18);
  Step<AddG>(b, c, d, a, block, 0, 20, 19);
  Step<AddG>(a, b, c, d, block, 5, 5, 20);
  Step<AddG>(d, a, b, c, block, 10, 9, 21);
  Step<AddG>(c, d, a, b, block, 15, 14, 22);
  Step<AddG>(b, c, d, a, block, 4, 20, 23);
  Step<AddG>(a, b, c, d, block, 9, 5, 24);
  Step<AddG>(d, a, b, c, block, 14, 9, 25);
  Step<AddG>(c, d, a, b, block, 3, 14, 26);
  Step<AddG>(b, c, d, a, block, 8, 20, 27);
  Step<AddG>(a, b, c, d, block, 13, 5, 28);
  Step<AddG>(d, a, b, c, block, 2, 9, 29);
  Step<AddG>(c, d, a, b, block, 7, 14, 30);
  Step<AddG>(b, c, d, a, block, 12, 20, 31);

  Step<AddH>(a, b, c, d, block, 5, 4, 32);
  Step<AddH>(d, a, b, c, block, 8, 11, 33);
  Step<AddH>(c, d, a, b, block, 11, 16, 34);
  Step<AddH>(b, c, d, a, block, 14, 23, 35);
  Step<AddH>(a, b, c, d, block, 1, 4, 36);
  Step<AddH>(d, a, b, c, block, 4, 11, 37);
  Step<AddH>(c, d, a, b, block, 7, 16, 38);
  Step<AddH>(b, c, d, a, block, 10, 23, 39);
  Step<AddH>(a, b, c, d, block, 13, 4, 40);
  Step<AddH>(d, a, b, c, block, 0, 11, 41);
  Step<AddH>(c, d, a, b, block, 3, 16, 42);
  Step<AddH>(b, c, d, a, block, 6, 23, 43);
  Step<AddH>(a, b, c, d, block, 9, 4, 44);
  Step<AddH>(d, a, b, c, block, 12, 11, 45);
  Step<AddH>(c, d, a, b, block, 15, 16, 46);
  Step<AddH>(b, c, d, a, block, 2, 23, 47);

  Step<AddI>(a, b, c, d, block, 0, 6, 48);
  Step<AddI>(d, a, b, c, block, 7, 10, 49);
  Step<AddI>(c, d, a, b, block, 14, 15, 50);
  Step<AddI>(b, c, d, a, block, 5, 21, 51);
  Step<AddI>(a, b, c, d, block, 12, 6, 52);
  Step<AddI>(d, a, b, c, block, 3, 10, 53);
  Step<AddI>(c, d, a, b, block, 10, 15, 54);
  Step<AddI>(b, c, d, a, block, 1, 21, 55);
  Step<AddI>(a, b, c, d, block, 8, 6, 56);
  Step<AddI>(d, a, b, c, block, 15, 10, 57);
  Step<AddI>(c, d, a, b, block, 6, 15, 58);
  Step<AddI>(b, c, d, a, block, 13, 21, 59);
  Step<AddI>(a, b, c, d, block, 4, 6, 60);
  Step<AddI>(d, a, b, c, block, 11, 10, 61);
  Step<AddI>(c, d, a, b, block, 2, 15, 62);
  Step<AddI>(b, c, d, a, block, 9, 21, 63);

  state.words[0] += a;
  state.words[1] += b;
  state.words[2] += c;
  state.words[3] += d;
}

Md5State Md5InitialState() {
  Md5State state;
  std::memcpy(state.words, kMd5InitialState, sizeof state.words);
  return state;
}

void Md5TransformBlocks(Md5State& state, const unsigned char* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Md5Transform(state, blocks + 64 * i);
}

std::size_t Md5FinalBlocks(const unsigned char* tail, std::uint64_t length,
                           unsigned char blocks[128]) {
  const std::size_t held = length % 64;
  const std::size_t count = held >= 56 ? 2 : 1;
  std::memcpy(blocks, tail, held);
  blocks[held] = 0x80;
  std::memset(blocks + held + 1, 0, 64 * count - held - 1);
  const std::uint64_t bits = length << 3;  // modulo 2^64, as RFC 1321 says
  unsigned char* end = blocks + 64 * count;
  StoreLittleEndian(static_cast<std::uint32_t>(bits), end - 8);
  StoreLittleEndian(static_cast<std::uint32_t>(bits >> 32), end - 4);
  return count;
}

void Md5WriteHex(const Md5State& state, char* text) {
  static const char kHexDigits[] = "0123456789abcdef";
  for (int word = 0; word < 4; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      const unsigned value = (state.words[word] >> (8 * byte)) & 0xff;
      *text++ = kHexDigits[value >> 4];
      *text++ = kHexDigits[value & 0xf];
    }
  }
  *text = '\0';
}

Md5Stream::Md5Stream() : Md5Stream(ChosenMd5Kernels().oneStream) {}

Md5Stream::Md5Stream(Md5BlocksKernel kernel) : kernel_(kernel), state_(Md5InitialState()) {}

Md5Stream::Md5Stream(Md5BlocksKernel kernel, const Md5State& state, std::uint64_t length)
    : kernel_(kernel), state_(state), length_(length) {}

void Md5Stream::Update(const void* data, std::size_t length) {
  const auto* input = static_cast<const unsigned char*>(data);
  const std::size_t held = length_ % 64;
  length_ += length;
  if (held > 0) {
    const std::size_t taken = std::min(64 - held, length);
    std::memcpy(partial_ + held, input, taken);
    if (held + taken < 64) return;
    kernel_(state_, partial_, 1);
    input += taken;
    length -= taken;
  }
  const std::size_t whole = length / 64;
  kernel_(state_, input, whole);
  input += 64 * whole;
  length -= 64 * whole;
  if (length > 0) std::memcpy(partial_, input, length);
}

void Md5Stream::Finish(char* text) {
  unsigned char blocks[128];
  kernel_(state_, blocks, Md5FinalBlocks(partial_, length_, blocks));
  Md5WriteHex(state_, text);
}

void Md5Hex(const void* data, std::uint32_t length, char* text) {
  Md5Stream stream;
  stream.Update(data, length);
  stream.Finish(text);
}
