// MD5 in the eight lanes of AVX2's 256-bit registers. Built with -mavx2 for this file alone.
#include <immintrin.h>

#include "digest/md5_avx2_words.h"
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
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    Md5LoadMessage8(blocks, offset, message);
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
