// MD5 in the sixteen lanes of AVX-512's 512-bit registers, with its ternary logic and rotate.
// Built with -mavx512f for this file alone.
#include <immintrin.h>

#include "digest/md5_lanes.h"
#include "digest/md5_x86.h"

namespace {

// Each lane's blocks ahead are asked for as LoadMessage reads a block: kAhead bytes ahead, into
// the caches that kLocality names (3: all levels, 2: the second level and beyond).
template <int kLocality, int kAhead>
struct Avx512 {
  using Type = __m512i;
  static constexpr unsigned kLanes = 16;

  static Type Load(const std::uint32_t* words) { return _mm512_load_si512(words); }
  static void Store(std::uint32_t* words, Type value) { _mm512_store_si512(words, value); }
  static Type Broadcast(const std::uint32_t* word) {
    return _mm512_set1_epi32(static_cast<int>(*word));
  }
  static Type Add(Type x, Type y) { return _mm512_add_epi32(x, y); }
  static Type Sub(Type x, Type y) { return _mm512_sub_epi32(x, y); }
  // A masked move is opaque to the compiler's reassociation, and costs nothing once compiled.
  static Type Apart(Type x) { return _mm512_maskz_mov_epi32(0xffff, x); }
  template <int table>
  static Type Ternary(Type x, Type y, Type z) {
    return _mm512_ternarylogic_epi32(x, y, z, table);
  }
  template <int round>
  static Type StepSum(Type a, Type m, Type b, Type c, Type d, Type k) {
    return Md5TernaryStepSum<Avx512, round>(a, m, b, c, d, k);
  }
  template <int bits>
  static Type Rotate(Type x) {
    return _mm512_maskz_rol_epi32(0xffff, x, bits);  // the unmasked form trips GCC 12's warnings
  }

  // Rows of two lanes' halves of a block (lane r in the low 256 bits, lane r + 4 in the high,
  // r = 0-3 and 8-11), each lane's two halves read one after the other, so that the line is
  // still in the first-level cache however many lanes share its set; then within each half the
  // eight-by-eight transpose of 32-bit words, and one shuffle of 128-bit quarters puts each
  // word's sixteen lanes in order. Every shuffle in its masked form, all lanes kept: the
  // unmasked forms trip GCC 12's warnings.
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    for (unsigned lane = 0; lane < kLanes; ++lane)
      __builtin_prefetch(blocks[lane] + offset + kAhead, 0, kLocality);
    constexpr unsigned kLowLane[8] = {0, 1, 2, 3, 8, 9, 10, 11};
    Type rows[2][8];
    for (int r = 0; r < 8; ++r) {
      const unsigned char* low = blocks[kLowLane[r]] + offset;
      const unsigned char* high = blocks[kLowLane[r] + 4] + offset;
      for (int half = 0; half < 2; ++half)
        rows[half][r] = _mm512_maskz_inserti64x4(
            0xff,
            _mm512_castsi256_si512(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + 32 * half))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high + 32 * half)), 1);
    }
    for (int half = 0; half < 2; ++half) {
      // Within each 128-bit quarter: pairs of rows, then quadruples.
      const Type* row = rows[half];
      Type pairs[8];
      for (int i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm512_maskz_unpacklo_epi32(0xffff, row[2 * i], row[2 * i + 1]);
        pairs[2 * i + 1] = _mm512_maskz_unpackhi_epi32(0xffff, row[2 * i], row[2 * i + 1]);
      }
      // quads[4 g + j]: in its quarters, words j and j + 4 of lanes 8 g to 8 g + 3, then of
      // lanes 8 g + 4 to 8 g + 7.
      Type quads[8];
      for (int group = 0; group < 2; ++group) {
        const Type* p = pairs + 4 * group;
        quads[4 * group + 0] = _mm512_maskz_unpacklo_epi64(0xff, p[0], p[2]);
        quads[4 * group + 1] = _mm512_maskz_unpackhi_epi64(0xff, p[0], p[2]);
        quads[4 * group + 2] = _mm512_maskz_unpacklo_epi64(0xff, p[1], p[3]);
        quads[4 * group + 3] = _mm512_maskz_unpackhi_epi64(0xff, p[1], p[3]);
      }
      Type* words = message + 8 * half;
      for (int j = 0; j < 4; ++j) {
        words[j] = _mm512_maskz_shuffle_i32x4(0xffff, quads[j], quads[4 + j], 0x88);      // 0, 2
        words[j + 4] = _mm512_maskz_shuffle_i32x4(0xffff, quads[j], quads[4 + j], 0xdd);  // 1, 3
      }
    }
  }
};

}  // namespace

// Sixteen streams are few enough for the hardware prefetcher; the blocks 1 KiB ahead, asked
// for into the first-level cache, are there in time.
void Md5LanesAvx512(Md5State* const* states, const unsigned char* const* blocks,
                    std::size_t count) {
  Md5TransformLanes<Avx512<3, 1024>>(states, blocks, count);
}

// Thirty-two are more than it follows: their blocks 2 KiB ahead are asked for into the
// second-level cache, and came from memory at 1.3 to 1.5 times the rate of the first-level
// hint, whose eight ways hold fewer lines than 32 lanes at the same place in their pages.
void Md5LanesAvx512x32(Md5State* const* states, const unsigned char* const* blocks,
                       std::size_t count) {
  Md5TransformLanes<Avx512<2, 2048>, 2>(states, blocks, count);
}
