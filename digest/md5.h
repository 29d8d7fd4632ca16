// MD5 (RFC 1321) of a buffer or a stream of pieces, as the 32 hex digits of a manifest line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMd5HexLength = 32;

// The four chaining words A, B, C, D.
struct Md5State {
  std::uint32_t words[4];
};

// The starting chaining words.
Md5State Md5InitialState();

// The portable kernel: processes one 64-byte block into the chaining words, and count
// consecutive blocks. The reference of the vector kernels, and the fallback on every CPU.
void Md5Transform(Md5State& state, const unsigned char* block);
void Md5TransformBlocks(Md5State& state, const unsigned char* blocks, std::size_t count);

// The final blocks of a stream of length bytes whose last length % 64 bytes are at tail: the
// tail, the 0x80 marker and the bit length, written to blocks. Returns how many: 1, or 2 when
// the tail leaves fewer than 8 bytes for the length.
std::size_t Md5FinalBlocks(const unsigned char* tail, std::uint64_t length,
                           unsigned char blocks[128]);

// Writes the chaining words as 32 lowercase hex digits, lowest byte of A first, and a zero.
void Md5WriteHex(const Md5State& state, char* text);

// A one-stream kernel: processes count consecutive 64-byte blocks at blocks into state.
using Md5BlocksKernel = void (*)(Md5State& state, const unsigned char* blocks, std::size_t count);

// MD5 of an input given in pieces, of any length: the digest of all the pieces in order.
// Whole blocks are processed straight from the pieces; only a block split between two pieces
// is copied.
class Md5Stream {
 public:
  // Digests with the one-stream kernel chosen for this CPU.
  Md5Stream();
  explicit Md5Stream(Md5BlocksKernel kernel);
  // Goes on from state, the chaining words after a whole number of blocks, length bytes.
  Md5Stream(Md5BlocksKernel kernel, const Md5State& state, std::uint64_t length);

  void Update(const void* data, std::size_t length);

  // Drops what was given: the stream begins again, with the same kernel.
  void Restart() {
    state_ = Md5InitialState();
    length_ = 0;
  }

  // Writes the digest as Md5Hex does. Nothing may be added afterwards.
  void Finish(char* text);

 private:
  Md5BlocksKernel kernel_;
  Md5State state_;
  std::uint64_t length_ = 0;   // bytes given so far
  unsigned char partial_[64];  // the start of a block not yet whole: length_ % 64 bytes
};

// Writes the digest of length bytes at data as 32 lowercase hex digits and a terminating zero;
// text must hold at least kMd5HexLength + 1 bytes.
void Md5Hex(const void* data, std::uint32_t length, char* text);
