// MD5 in the sixteen lanes of AVX-512's 512-bit registers, with its ternary logic and rotate.
// Built with -mavx512f for this file alone.
#include <immintrin.h>

#include "digest/md5_avx2_words.h"
#include "digest/md5_lanes.h"
#include "digest/md5_x86.h"

namespace {

struct Avx512 {
  using Type = __m512i;
  static constexpr unsigned kLanes = 16;

  static Type Load(const std::uint32_t* words) { return _mm512_load_si512(words); }
  static void Store(std::uint32_t* words, Type value) { _mm512_store_si512(words, value); }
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
  // Lanes 0-7 and 8-15 as two AVX2 halves, joined.
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    __m256i low[16], high[16];
    Md5LoadMessage8(blocks, offset, low);
    Md5LoadMessage8(blocks + 8, offset, high);
    for (int k = 0; k < 16; ++k)
      message[k] = _mm512_maskz_inserti64x4(0xff, _mm512_castsi256_si512(low[k]), high[k], 1);
  }
};

}  // namespace

void Md5LanesAvx512(Md5State* const* states, const unsigned char* const* blocks,
                    std::size_t count) {
  Md5TransformLanes<Avx512>(states, blocks, count);
}

void Md5LanesAvx512x32(Md5State* const* states, const unsigned char* const* blocks,
                       std::size_t count) {
  Md5TransformLanes<Avx512, 2>(states, blocks, count);
}
