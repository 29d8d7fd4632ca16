// MD5 in the eight lanes of AVX2's 256-bit registers. Built with -mavx2 for this file alone.
#include <immintrin.h>

#include "digest/md5_lanes.h"
#include "digest/md5_x86.h"

namespace {

struct Avx2 {
  using Type = __m256i;
  static constexpr unsigned kLanes = 8;

  static Type Load(const std::uint32_t* words) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
  }
  static void Store(std::uint32_t* words, Type value) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), value);
  }
  static Type Add(Type x, Type y) { return _mm256_add_epi32(x, y); }
  static Type Sub(Type x, Type y) { return _mm256_sub_epi32(x, y); }
  static Type Apart(Type x) {
    __asm__("" : "+x"(x));  // an empty statement the compiler cannot see through
    return x;
  }
  static Type And(Type x, Type y) { return _mm256_and_si256(x, y); }
  static Type Xor(Type x, Type y) { return _mm256_xor_si256(x, y); }
  static Type AndNot(Type x, Type y) { return _mm256_andnot_si256(x, y); }  // ~x & y
  template <int round>
  static Type StepSum(Type a, Type m, Type b, Type c, Type d, Type k) {
    return Md5BitwiseStepSum<Avx2, round>(a, m, b, c, d, k);
  }
  template <int bits>
  static Type Rotate(Type x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, bits), _mm256_srli_epi32(x, 32 - bits));
  }

  // Eight words of each lane at a time, turned from rows of lanes into rows of words. Each
  // lane's blocks a little ahead are asked for now: with many lanes there are more streams than
  // the hardware prefetcher follows, and their loads would wait on memory.
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    for (int lane = 0; lane < 8; ++lane)
      _mm_prefetch(reinterpret_cast<const char*>(blocks[lane] + offset + 1024), _MM_HINT_T0);
    for (int half = 0; half < 2; ++half) {
      Type row[8];
      for (int lane = 0; lane < 8; ++lane)
        row[lane] =
            _mm256_loadu_si256(reinterpret_cast<const Type*>(blocks[lane] + offset + 32 * half));
      // Within each 128-bit half: pairs of lanes, then quadruples of lanes.
      Type pairs[8];
      for (int i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm256_unpacklo_epi32(row[2 * i], row[2 * i + 1]);
        pairs[2 * i + 1] = _mm256_unpackhi_epi32(row[2 * i], row[2 * i + 1]);
      }
      // quads[j]: words j (low half) and j + 4 (high half) of lanes 0-3, then of lanes 4-7.
      Type quads[8];
      for (int group = 0; group < 2; ++group) {
        const Type* p = pairs + 4 * group;
        quads[4 * group + 0] = _mm256_unpacklo_epi64(p[0], p[2]);
        quads[4 * group + 1] = _mm256_unpackhi_epi64(p[0], p[2]);
        quads[4 * group + 2] = _mm256_unpacklo_epi64(p[1], p[3]);
        quads[4 * group + 3] = _mm256_unpackhi_epi64(p[1], p[3]);
      }
      Type* words = message + 8 * half;
      for (int j = 0; j < 4; ++j) {
        words[j] = _mm256_permute2x128_si256(quads[j], quads[4 + j], 0x20);
        words[j + 4] = _mm256_permute2x128_si256(quads[j], quads[4 + j], 0x31);
      }
    }
  }
};

}  // namespace

void Md5LanesAvx2(Md5State* const* states, const unsigned char* const* blocks, std::size_t count) {
  Md5TransformLanes<Avx2>(states, blocks, count);
}

void Md5LanesAvx2x16(Md5State* const* states, const unsigned char* const* blocks,
                     std::size_t count) {
  Md5TransformLanes<Avx2, 2>(states, blocks, count);
}
