// MD5 (RFC 1321) of a buffer or a stream of pieces, as the 32 hex digits of a manifest line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMd5HexLength = 32;

// The four chaining words A, B, C, D.
struct Md5State {
  std::uint32_t words[4];
};

// Processes one 64-byte block into the chaining words.
void Md5Transform(Md5State& state, const unsigned char* block);

// MD5 of an input given in pieces, of any length: the digest of all the pieces in order.
// Whole blocks are processed straight from the pieces; only a block split between two pieces
// is copied.
class Md5Stream {
 public:
  Md5Stream();

  void Update(const void* data, std::size_t length);

  // Writes the digest as Md5Hex does. Nothing may be added afterwards.
  void Finish(char* text);

 private:
  Md5State state_;
  std::uint64_t length_ = 0;   // bytes given so far
  unsigned char partial_[64];  // the start of a block not yet whole: length_ % 64 bytes
};

// Writes the digest of length bytes at data as 32 lowercase hex digits and a terminating zero;
// text must hold at least kMd5HexLength + 1 bytes.
void Md5Hex(const void* data, std::uint32_t length, char* text);
