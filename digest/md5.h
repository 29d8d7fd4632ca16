// MD5 digest (RFC 1321) of a byte buffer, rendered as the 32 hex digits of a manifest line.
#pragma once

#include <cstdint>

constexpr int kMd5HexLength = 32;

// The four chaining words A, B, C, D.
struct Md5State {
  std::uint32_t words[4];
};

// Processes one 64-byte block into the chaining words.
void Md5Transform(Md5State& state, const unsigned char* block);

// Writes the digest of length bytes at data as 32 lowercase hex digits and a terminating zero;
// text must hold at least kMd5HexLength + 1 bytes.
void Md5Hex(const void* data, std::uint32_t length, char* text);
