// One MD5 stream in general registers with BMI1's ANDN, from the lane template over a vector of
// one lane: G's and I's NOT folded into the AND, I's -1 into the constant. Built with -mbmi for
// this file alone.
#include <immintrin.h>

#include <cstring>

#include "digest/md5_lanes.h"
#include "digest/md5_x86.h"

namespace {

struct Bmi1 {
  using Type = std::uint32_t;
  static constexpr unsigned kLanes = 1;

  static Type Load(const std::uint32_t* words) { return *words; }
  static void Store(std::uint32_t* words, Type value) { *words = value; }
  static Type Add(Type x, Type y) { return x + y; }
  static Type Sub(Type x, Type y) { return x - y; }
  static Type And(Type x, Type y) { return x & y; }
  static Type Xor(Type x, Type y) { return x ^ y; }
  static Type AndNot(Type x, Type y) { return _andn_u32(x, y); }  // ~x & y
  static Type Apart(Type x) {
    __asm__("" : "+r"(x));  // an empty statement the compiler cannot see through
    return x;
  }
  template <int round>
  static Type StepSum(Type a, Type m, Type b, Type c, Type d, Type k) {
    return Md5BitwiseStepSum<Bmi1, round>(a, m, b, c, d, k);
  }
  template <int bits>
  static Type Rotate(Type x) {
    return (x << bits) | (x >> (32 - bits));
  }
  static void LoadMessage(const unsigned char* const* blocks, std::size_t offset, Type* message) {
    std::memcpy(message, blocks[0] + offset, 64);  // x86 is little-endian, as MD5's words are
  }
};

}  // namespace

void Md5BlocksBmi1(Md5State& state, const unsigned char* blocks, std::size_t count) {
  Md5State* const states[1] = {&state};
  const unsigned char* const lanes[1] = {blocks};
  Md5TransformLanes<Bmi1>(states, lanes, count);
}
