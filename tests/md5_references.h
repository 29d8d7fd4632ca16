// Digests of one byte pattern's prefixes, made outside this project: what the tests expect of
// messages and files, so that a fault of the project's own MD5 cannot make its expectations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The first length bytes of the pattern byte(i) = (i * 31 + 7) mod 256, period 256.
std::string ReferencePattern(std::size_t length);

// The digest of each prefix from 0 to 320 bytes: every tail, one and two final blocks.
const std::vector<std::string>& ShortMd5References();

struct LongMd5Reference {
  std::size_t length;
  const char* digest;
};

// Prefixes of many blocks: around 4 KiB, past 8 KiB (a bit length beyond 16 bits), around
// 64 KiB, the lanes' piece of 128 KiB and the reads' piece of 1 MiB, and three pieces and more.
const std::vector<LongMd5Reference>& LongMd5References();

// The digest of ReferencePattern(length) from either table; a length in neither fails the test.
std::string ReferenceMd5(std::size_t length);
