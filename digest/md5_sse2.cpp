// MD5 in the four lanes of SSE2's 128-bit registers. Built with -msse2 for this file alone.
#include <emmintrin.h>

#include "digest/md5_lanes.h"
#include "digest/md5_x86.h"

namespace {

// Computes MD5 on several messages at once, each 32-bit lane of a register belonging to one
// message. The struct holds the SSE2 operations, without state of its own, and the functions at
// the end pass it as a template argument to Md5TransformLanes. LoadMessage puts the same word of
// four messages into one register, so additions, logic and rotations work on all four without
// mixing lanes.
struct Sse2 {
  using Type = __m128i;
  static constexpr unsigned kLanes = 4;

  static Type Load(const std::uint32_t* words) {
    // The aligned load faults unless words lies on a 16-byte boundary; Store needs the same.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
  }
  static void Store(std::uint32_t* words, Type value) {
    _mm_store_si128(reinterpret_cast<__m128i*>(words), value);
  }
  static Type Add(Type x, Type y) { return _mm_add_epi32(x, y); }
  static Type Sub(Type x, Type y) { return _mm_sub_epi32(x, y); }
  static Type Apart(Type x) {
    __asm__("" : "+x"(x));  // an empty statement the compiler cannot see through
    return x;
  }
  static Type And(Type x, Type y) { return _mm_and_si128(x, y); }
  static Type Xor(Type x, Type y) { return _mm_xor_si128(x, y); }
  static Type AndNot(Type x, Type y) { return _mm_andnot_si128(x, y); }  // ~x & y
  template <int round>
  static Type StepSum(Type a, Type m, Type b, Type c, Type d, Type k) {
    return Md5BitwiseStepSum<Sse2, round>(a, m, b, c, d, k);
  }
  template <int bits>
  static Type Rotate(Type x) {
    // SSE2 has no rotate, so two shifts make one: for bits = 7, left by 7 and right by 25.
    return _mm_or_si128(_mm_slli_epi32(x, bits), _mm_srli_epi32(x, 32 - bits));
  }

  // Four words of each lane at a time, turned from rows of lanes into rows of words.
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      Type row[4];
      // Message blocks may have any alignment, hence the unaligned load. Quarter 3 reads bytes 48
      // to 63 after offset.
      for (int lane = 0; lane < 4; ++lane)
        row[lane] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[lane] + offset + 16 * quarter));
      // With lanes A to D, low01 is A0 B0 A1 B1 and low23 is C0 D0 C1 D1; their low halves join as
      // A0 B0 C0 D0, word 0 of every lane.
      const Type low01 = _mm_unpacklo_epi32(row[0], row[1]);
      const Type low23 = _mm_unpacklo_epi32(row[2], row[3]);
      const Type high01 = _mm_unpackhi_epi32(row[0], row[1]);
      const Type high23 = _mm_unpackhi_epi32(row[2], row[3]);
      message[4 * quarter + 0] = _mm_unpacklo_epi64(low01, low23);
      message[4 * quarter + 1] = _mm_unpackhi_epi64(low01, low23);
      message[4 * quarter + 2] = _mm_unpacklo_epi64(high01, high23);
      message[4 * quarter + 3] = _mm_unpackhi_epi64(high01, high23);
    }
  }
};

}  // namespace

void Md5LanesSse2(Md5State* const* states, const unsigned char* const* blocks, std::size_t count) {
  Md5TransformLanes<Sse2>(states, blocks, count);
}

void Md5LanesSse2x8(Md5State* const* states, const unsigned char* const* blocks,
                    std::size_t count) {
  Md5TransformLanes<Sse2, 2>(states, blocks, count);
}
