// MD5 in the four lanes of Advanced SIMD's 128-bit registers (NEON), on aarch64.
#include <arm_neon.h>

#include "digest/md5_arm.h"
#include "digest/md5_lanes.h"

namespace {

struct Neon {
  using Type = uint32x4_t;
  static constexpr unsigned kLanes = 4;

  static Type Load(const std::uint32_t* words) { return vld1q_u32(words); }
  static void Store(std::uint32_t* words, Type value) { vst1q_u32(words, value); }
  static Type Add(Type x, Type y) { return vaddq_u32(x, y); }
  static Type Sub(Type x, Type y) { return vsubq_u32(x, y); }
  static Type Apart(Type x) {
    __asm__("" : "+w"(x));  // an empty statement the compiler cannot see through
    return x;
  }
  static Type And(Type x, Type y) { return vandq_u32(x, y); }
  static Type Xor(Type x, Type y) { return veorq_u32(x, y); }
  static Type AndNot(Type x, Type y) { return vbicq_u32(y, x); }  // ~x & y
  template <int round>
  static Type StepSum(Type a, Type m, Type b, Type c, Type d, Type k) {
    return Md5BitwiseStepSum<Neon, round>(a, m, b, c, d, k);
  }
  // The left shift, with the bits shifted out on the right inserted below it.
  template <int bits>
  static Type Rotate(Type x) {
    return vsriq_n_u32(vshlq_n_u32(x, bits), x, 32 - bits);
  }

  // Four words of each lane at a time, turned from rows of lanes into rows of words. aarch64
  // Linux is little-endian, as MD5's words are.
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      Type row[4];
      for (int lane = 0; lane < 4; ++lane)
        row[lane] = vreinterpretq_u32_u8(vld1q_u8(blocks[lane] + offset + 16 * quarter));
      const uint64x2_t low01 = vreinterpretq_u64_u32(vzip1q_u32(row[0], row[1]));
      const uint64x2_t low23 = vreinterpretq_u64_u32(vzip1q_u32(row[2], row[3]));
      const uint64x2_t high01 = vreinterpretq_u64_u32(vzip2q_u32(row[0], row[1]));
      const uint64x2_t high23 = vreinterpretq_u64_u32(vzip2q_u32(row[2], row[3]));
      message[4 * quarter + 0] = vreinterpretq_u32_u64(vzip1q_u64(low01, low23));
      message[4 * quarter + 1] = vreinterpretq_u32_u64(vzip2q_u64(low01, low23));
      message[4 * quarter + 2] = vreinterpretq_u32_u64(vzip1q_u64(high01, high23));
      message[4 * quarter + 3] = vreinterpretq_u32_u64(vzip2q_u64(high01, high23));
    }
  }
};

}  // namespace

void Md5LanesNeon(Md5State* const* states, const unsigned char* const* blocks, std::size_t count) {
  Md5TransformLanes<Neon>(states, blocks, count);
}
