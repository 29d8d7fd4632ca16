// One MD5 stream in the low word of 128-bit registers, for AVX-512VL's ternary logic and
// rotate: one instruction each for the round function and the rotation shortens the chain of
// dependent steps that bounds a single stream. Built with -mavx512f -mavx512vl for this file.
#include <immintrin.h>

#include <cstring>

#include "digest/md5_lanes.h"
#include "digest/md5_x86.h"

namespace {

// A "vector" of one lane: only the lowest word of each register counts.
struct OneStream {
  using Type = __m128i;
  static constexpr unsigned kLanes = 1;

  static Type Load(const std::uint32_t* words) {
    return _mm_cvtsi32_si128(static_cast<int>(*words));
  }
  static void Store(std::uint32_t* words, Type value) {
    *words = static_cast<std::uint32_t>(_mm_cvtsi128_si32(value));
  }
  static Type Add(Type x, Type y) { return _mm_add_epi32(x, y); }
  static Type Sub(Type x, Type y) { return _mm_sub_epi32(x, y); }
  // A masked move is opaque to the compiler's reassociation, and costs nothing once compiled.
  static Type Apart(Type x) { return _mm_maskz_mov_epi32(0xff, x); }
  template <int table>
  static Type Ternary(Type x, Type y, Type z) {
    return _mm_ternarylogic_epi32(x, y, z, table);
  }
  template <int round>
  static Type StepSum(Type a, Type m, Type b, Type c, Type d, Type k) {
    return Md5TernaryStepSum<OneStream, round>(a, m, b, c, d, k);
  }
  template <int bits>
  static Type Rotate(Type x) {
    return _mm_maskz_rol_epi32(0xff, x, bits);  // the unmasked form trips GCC 12's warnings
  }
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    for (int k = 0; k < 16; ++k) {
      std::uint32_t word;  // x86 is little-endian, as MD5's words are
      std::memcpy(&word, blocks[0] + offset + 4 * k, sizeof word);
      message[k] = _mm_cvtsi32_si128(static_cast<int>(word));
    }
  }
};

}  // namespace

void Md5BlocksAvx512Vl(Md5State& state, const unsigned char* blocks, std::size_t count) {
  Md5State* const states[1] = {&state};
  const unsigned char* const lanes[1] = {blocks};
  Md5TransformLanes<OneStream>(states, lanes, count);
}
