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
inline void F(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += d ^ (b & (c ^ d));
}
// b AND d and c AND NOT d share no bit, so their OR is their sum, added one term at a time: b
// joins at the last addition.
inline void G(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += c & ~d;
  a += b & d;
}
inline void H(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  a += b ^ (c ^ d);
}
inline void I(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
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

  Step<F>(a, b, c, d, block, 0, 7, 0);
  Step<F>(d, a, b, c, block, 1, 12, 1);
  Step<F>(c, d, a, b, block, 2, 17, 2);
  Step<F>(b, c, d, a, block, 3, 22, 3);
  Step<F>(a, b, c, d, block, 4, 7, 4);
  Step<F>(d, a, b, c, block, 5, 12, 5);
  Step<F>(c, d, a, b, block, 6, 17, 6);
  Step<F>(b, c, d, a, block, 7, 22, 7);
  Step<F>(a, b, c, d, block, 8, 7, 8);
  Step<F>(d, a, b, c, block, 9, 12, 9);
  Step<F>(c, d, a, b, block, 10, 17, 10);
  Step<F>(b, c, d, a, block, 11, 22, 11);
  Step<F>(a, b, c, d, block, 12, 7, 12);
  Step<F>(d, a, b, c, block, 13, 12, 13);
  Step<F>(c, d, a, b, block, 14, 17, 14);
  Step<F>(b, c, d, a, block, 15, 22, 15);

  Step<G>(a, b, c, d, block, 1, 5, 16);
  Step<G>(d, a, b, c, block, 6, 9, 17);
  Step<G>(c, d, a, b, block, 11, 14, 18);
  Step<G>(b, c, d, a, block, 0, 20, 19);
  Step<G>(a, b, c, d, block, 5, 5, 20);
  Step<G>(d, a, b, c, block, 10, 9, 21);
  Step<G>(c, d, a, b, block, 15, 14, 22);
  Step<G>(b, c, d, a, block, 4, 20, 23);
  Step<G>(a, b, c, d, block, 9, 5, 24);
  Step<G>(d, a, b, c, block, 14, 9, 25);
  Step<G>(c, d, a, b, block, 3, 14, 26);
  Step<G>(b, c, d, a, block, 8, 20, 27);
  Step<G>(a, b, c, d, block, 13, 5, 28);
  Step<G>(d, a, b, c, block, 2, 9, 29);
  Step<G>(c, d, a, b, block, 7, 14, 30);
  Step<G>(b, c, d, a, block, 12, 20, 31);

  Step<H>(a, b, c, d, block, 5, 4, 32);
  Step<H>(d, a, b, c, block, 8, 11, 33);
  Step<H>(c, d, a, b, block, 11, 16, 34);
  Step<H>(b, c, d, a, block, 14, 23, 35);
  Step<H>(a, b, c, d, block, 1, 4, 36);
  Step<H>(d, a, b, c, block, 4, 11, 37);
  Step<H>(c, d, a, b, block, 7, 16, 38);
  Step<H>(b, c, d, a, block, 10, 23, 39);
  Step<H>(a, b, c, d, block, 13, 4, 40);
  Step<H>(d, a, b, c, block, 0, 11, 41);
  Step<H>(c, d, a, b, block, 3, 16, 42);
  Step<H>(b, c, d, a, block, 6, 23, 43);
  Step<H>(a, b, c, d, block, 9, 4, 44);
  Step<H>(d, a, b, c, block, 12, 11, 45);
  Step<H>(c, d, a, b, block, 15, 16, 46);
  Step<H>(b, c, d, a, block, 2, 23, 47);

  Step<I>(a, b, c, d, block, 0, 6, 48);
  Step<I>(d, a, b, c, block, 7, 10, 49);
  Step<I>(c, d, a, b, block, 14, 15, 50);
  Step<I>(b, c, d, a, block, 5, 21, 51);
  Step<I>(a, b, c, d, block, 12, 6, 52);
  Step<I>(d, a, b, c, block, 3, 10, 53);
  Step<I>(c, d, a, b, block, 10, 15, 54);
  Step<I>(b, c, d, a, block, 1, 21, 55);
  Step<I>(a, b, c, d, block, 8, 6, 56);
  Step<I>(d, a, b, c, block, 15, 10, 57);
  Step<I>(c, d, a, b, block, 6, 15, 58);
  Step<I>(b, c, d, a, block, 13, 21, 59);
  Step<I>(a, b, c, d, block, 4, 6, 60);
  Step<I>(d, a, b, c, block, 11, 10, 61);
  Step<I>(c, d, a, b, block, 2, 15, 62);
  Step<I>(b, c, d, a, block, 9, 21, 63);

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
