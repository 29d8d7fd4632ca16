// MD5's constants and round functions, shared by every kernel: RFC 1321's tables in one place.
#pragma once

#include <cstdint>

// floor(|sin(i)| * 2^32) for i = 1 to 64.
inline constexpr std::uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline constexpr std::uint32_t kMd5InitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                      0x10325476};

// The rotation of each step, by round and by step within a group of four.
inline constexpr int kMd5Rotation[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word step i adds: k, 1 + 5k, 5 + 3k and 7k (mod 16) in the four rounds.
constexpr int Md5MessageWord(int i) {
  const int k = i % 16;
  switch (i / 16) {
    case 0:
      return k;
    case 1:
      return (1 + 5 * k) % 16;
    case 2:
      return (5 + 3 * k) % 16;
    default:
      return (7 * k) % 16;
  }
}

// RFC 1321's F, G, H and I on any unsigned type, bit by bit.
template <class T>
constexpr T Md5Round(int round, T x, T y, T z) {
  switch (round) {
    case 0:
      return static_cast<T>((x & y) | (~x & z));
    case 1:
      return static_cast<T>((x & z) | (y & ~z));
    case 2:
      return static_cast<T>(x ^ y ^ z);
    default:
      return static_cast<T>(y ^ (x | ~z));
  }
}
