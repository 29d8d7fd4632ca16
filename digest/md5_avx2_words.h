// Eight lanes' message words in AVX2 registers: shared by the AVX2 and AVX-512 kernels, which
// include it after their instruction sets are enabled.
#pragma once

#include <immintrin.h>

#include <cstddef>

// Puts word k of the block at blocks[lane] + offset, for lanes 0 to 7, into message[k]: eight
// words of each lane at a time, turned from rows of lanes into rows of words. Each lane's blocks
// a little ahead are asked for now: with many lanes there are more streams than the hardware
// prefetcher follows, and their loads would wait on memory.
// Internal linkage: each kernel file builds its own copy for its own instruction set.
static inline void Md5LoadMessage8(const unsigned char* const* blocks, std::size_t offset,
                                   __m256i* message) {
  for (int lane = 0; lane < 8; ++lane)
    _mm_prefetch(reinterpret_cast<const char*>(blocks[lane] + offset + 1024), _MM_HINT_T0);
  for (int half = 0; half < 2; ++half) {
    __m256i row[8];
    for (int lane = 0; lane < 8; ++lane)
      row[lane] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[lane] + offset + 32 * half));
    // Within each 128-bit half: pairs of lanes, then quadruples of lanes.
    __m256i pairs[8];
    for (int i = 0; i < 4; ++i) {
      pairs[2 * i] = _mm256_unpacklo_epi32(row[2 * i], row[2 * i + 1]);
      pairs[2 * i + 1] = _mm256_unpackhi_epi32(row[2 * i], row[2 * i + 1]);
    }
    // quads[j]: words j (low half) and j + 4 (high half) of lanes 0-3, then of lanes 4-7.
    __m256i quads[8];
    for (int group = 0; group < 2; ++group) {
      const __m256i* p = pairs + 4 * group;
      quads[4 * group + 0] = _mm256_unpacklo_epi64(p[0], p[2]);
      quads[4 * group + 1] = _mm256_unpackhi_epi64(p[0], p[2]);
      quads[4 * group + 2] = _mm256_unpacklo_epi64(p[1], p[3]);
      quads[4 * group + 3] = _mm256_unpackhi_epi64(p[1], p[3]);
    }
    __m256i* words = message + 8 * half;
    for (int j = 0; j < 4; ++j) {
      words[j] = _mm256_permute2x128_si256(quads[j], quads[4 + j], 0x20);
      words[j + 4] = _mm256_permute2x128_si256(quads[j], quads[4 + j], 0x31);
    }
  }
}
