// The MD5 block step written once over a vector type: each lane of the vector carries a
// stream of its own. Included by each instruction set's kernel file with its vector type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "digest/md5.h"
#include "digest/md5_rounds.h"

// A Vector type gives: Type, kLanes; Load and Store of kLanes words; Add, Set1; Round<r>, one
// of RFC 1321's four functions; Rotate<s>; and LoadMessage(blocks, offset, m), which puts
// word k of each lane's block at blocks[lane] + offset into m[k].

// The table of a round function for ternary-logic instructions: the function of the three
// operands' bit patterns 0xf0, 0xcc and 0xaa.
constexpr int Md5TernaryTable(int round) {
  return Md5Round<unsigned>(round, 0xf0, 0xcc, 0xaa) & 0xff;
}

// The round functions from AND, OR, XOR and AND-NOT, for vector types without ternary logic,
// in forms that leave x, the word computed last, as late as possible.
template <class Vector, int round>
inline typename Vector::Type Md5BitwiseRound(typename Vector::Type x, typename Vector::Type y,
                                             typename Vector::Type z) {
  if constexpr (round == 0) return Vector::Xor(z, Vector::And(x, Vector::Xor(y, z)));
  if constexpr (round == 1) return Vector::Or(Vector::AndNot(z, y), Vector::And(x, z));
  if constexpr (round == 2) return Vector::Xor(x, Vector::Xor(y, z));
  if constexpr (round == 3) return Vector::Xor(y, Vector::Or(x, Vector::Not(z)));
}

// Step i: the target word is a, d, c, b in turn; words[] holds a, b, c, d.
template <class Vector, int i>
inline void Md5LaneStep(typename Vector::Type* words, const typename Vector::Type* message) {
  constexpr int target = (4 - i % 4) % 4;
  constexpr int round = i / 16;
  constexpr int word = Md5MessageWord(i);
  constexpr int rotation = kMd5Rotation[round][i % 4];
  typename Vector::Type& a = words[target];
  const typename Vector::Type b = words[(target + 1) % 4];
  const typename Vector::Type c = words[(target + 2) % 4];
  const typename Vector::Type d = words[(target + 3) % 4];
  // The word and constant go in first, while b is still being computed.
  a = Vector::Add(a, Vector::Add(message[word], Vector::Set1(kMd5Sine[i])));
  a = Vector::Add(a, Vector::template Round<round>(b, c, d));
  a = Vector::Add(b, Vector::template Rotate<rotation>(a));
}

template <class Vector, std::size_t... steps>
inline void Md5LaneSteps(typename Vector::Type* words, const typename Vector::Type* message,
                         std::index_sequence<steps...>) {
  (Md5LaneStep<Vector, static_cast<int>(steps)>(words, message), ...);
}

template <class Vector>
inline void Md5TransformLanes(Md5State* const* states, const unsigned char* const* blocks,
                              std::size_t count) {
  using Type = typename Vector::Type;
  alignas(64) std::uint32_t start[4][Vector::kLanes];
  for (unsigned lane = 0; lane < Vector::kLanes; ++lane)
    for (int word = 0; word < 4; ++word) start[word][lane] = states[lane]->words[word];
  Type words[4];
  for (int word = 0; word < 4; ++word) words[word] = Vector::Load(start[word]);
  for (std::size_t block = 0; block < count; ++block) {
    Type message[16];
    Vector::LoadMessage(blocks, 64 * block, message);
    const Type before[4] = {words[0], words[1], words[2], words[3]};
    Md5LaneSteps<Vector>(words, message, std::make_index_sequence<64>());
    for (int word = 0; word < 4; ++word) words[word] = Vector::Add(words[word], before[word]);
  }
  for (int word = 0; word < 4; ++word) Vector::Store(start[word], words[word]);
  for (unsigned lane = 0; lane < Vector::kLanes; ++lane)
    for (int word = 0; word < 4; ++word) states[lane]->words[word] = start[word][lane];
}
