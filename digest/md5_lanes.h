// The MD5 block step written once over a vector type: each lane of the vector carries a
// stream of its own. Included by each instruction set's kernel file with its vector type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "digest/md5.h"
#include "digest/md5_rounds.h"

// A Vector type gives: Type, kLanes; Load and Store of kLanes words, and optionally Broadcast
// of one word to every lane (where a load can do it); Add; Apart(x), x unchanged, but a value
// the compiler may not reassociate additions across; StepSum<r>(a, m, b, c, d, k), a + m + k +
// RFC 1321's function r of b, c and d, for I with k less 1 (Md5BitwiseStepSum or
// Md5TernaryStepSum, with what each needs); Rotate<s>; and LoadMessage(blocks, offset, m), which
// puts word k of each lane's block at blocks[lane] + offset into m[k].

// The table of a round function for ternary-logic instructions: the function of the three
// operands' bit patterns 0xf0, 0xcc and 0xaa.
constexpr int Md5TernaryTable(int round) {
  return Md5Round<unsigned>(round, 0xf0, 0xcc, 0xaa) & 0xff;
}

// a + m + k + the round function of b, c and d, for vector types with ternary logic (and Sub).
// The terms without b go in first and are held apart, so that the compiler cannot reassociate
// b's term in before them and lengthen the chain by an addition. I is -1 - ~I, the -1 in k.
template <class Vector, int round>
inline typename Vector::Type Md5TernaryStepSum(typename Vector::Type a, typename Vector::Type m,
                                               typename Vector::Type b, typename Vector::Type c,
                                               typename Vector::Type d, typename Vector::Type k) {
  constexpr int table = Md5TernaryTable(round);
  const typename Vector::Type early = Vector::Apart(Vector::Add(Vector::Add(a, m), k));
  if constexpr (round == 3)
    return Vector::Sub(early, Vector::template Ternary<~table & 0xff>(b, c, d));
  return Vector::Add(early, Vector::template Ternary<table>(b, c, d));
}

// The same from And, Xor, AndNot (~x & y) and Sub, for vector types without ternary logic, in forms
// that leave b as late as possible: G as two additions (its two terms share no bit), so that b
// joins at the last one; I as -1 - (c ^ (~b & d)), with the -1 in the constant, needs no NOT.
template <class Vector, int round>
inline typename Vector::Type Md5BitwiseStepSum(typename Vector::Type a, typename Vector::Type m,
                                               typename Vector::Type b, typename Vector::Type c,
                                               typename Vector::Type d, typename Vector::Type k) {
  using Type = typename Vector::Type;
  const Type sum = Vector::Add(a, m);
  if constexpr (round == 0) {
    const Type early = Vector::Apart(Vector::Add(sum, k));
    return Vector::Add(early, Vector::Xor(d, Vector::And(b, Vector::Xor(c, d))));
  }
  if constexpr (round == 1) {
    const Type early = Vector::Apart(Vector::Add(Vector::Add(sum, k), Vector::AndNot(d, c)));
    return Vector::Add(early, Vector::And(b, d));
  }
  if constexpr (round == 2) {
    const Type early = Vector::Apart(Vector::Add(sum, k));
    return Vector::Add(early, Vector::Xor(b, Vector::Xor(c, d)));
  }
  if constexpr (round == 3) {
    const Type early = Vector::Apart(Vector::Add(sum, k));
    return Vector::Sub(early, Vector::Xor(c, Vector::AndNot(b, d)));
  }
}

// Each step's constant, copies times over, those of I less 1 (see above).
template <unsigned copies>
struct Md5StepConstants {
  alignas(64) std::uint32_t words[64][copies];
};
template <unsigned copies>
constexpr Md5StepConstants<copies> MakeMd5StepConstants() {
  Md5StepConstants<copies> table{};
  for (int i = 0; i < 64; ++i)
    for (unsigned copy = 0; copy < copies; ++copy)
      table.words[i][copy] = kMd5Sine[i] - (i / 16 == 3 ? 1 : 0);
  return table;
}
template <unsigned copies>
inline constexpr Md5StepConstants<copies> kMd5StepConstants = MakeMd5StepConstants<copies>();

// Whether Vector broadcasts a word to its lanes as it loads it (AVX-512's operands do, at no
// cost): then a step's constant is one word of the table, which keeps the table in four lines;
// else a copy for each lane, loaded whole.
template <class Vector, class = void>
inline constexpr bool kMd5Broadcasts = false;
template <class Vector>
inline constexpr bool kMd5Broadcasts<
    Vector, std::void_t<decltype(Vector::Broadcast(kMd5StepConstants<1>.words[0]))>> = true;
template <class Vector>
inline constexpr unsigned kMd5ConstantCopies = kMd5Broadcasts<Vector> ? 1 : Vector::kLanes;

// p unchanged, but opaque to the compiler, so that it reads the constants behind p from memory,
// as operands of the additions, where it would otherwise make each in registers anew (three
// instructions a step).
template <class T>
inline const T* Md5Opaque(const T* p) {
  __asm__("" : "+r"(p));
  return p;
}

// Step i's constant from the table of kMd5ConstantCopies<Vector> copies; a word of general
// registers (a Type of 32 bits) takes it as an immediate instead, which costs no register.
template <class Vector, int i>
inline typename Vector::Type Md5StepConstant(const std::uint32_t* constants) {
  if constexpr (sizeof(typename Vector::Type) == sizeof(std::uint32_t))
    return kMd5StepConstants<1>.words[i][0];
  else if constexpr (kMd5Broadcasts<Vector>)
    return Vector::Broadcast(constants + i);
  else
    return Vector::Load(constants + i * Vector::kLanes);
}

// Step i: the target word is a, d, c, b in turn; words[] holds a, b, c, d.
template <class Vector, int i>
inline void Md5LaneStep(typename Vector::Type* words, const typename Vector::Type* message,
                        const std::uint32_t* constants) {
  constexpr int target = (4 - i % 4) % 4;
  constexpr int round = i / 16;
  constexpr int word = Md5MessageWord(i);
  constexpr int rotation = kMd5Rotation[round][i % 4];
  typename Vector::Type& a = words[target];
  const typename Vector::Type b = words[(target + 1) % 4];
  const typename Vector::Type c = words[(target + 2) % 4];
  const typename Vector::Type d = words[(target + 3) % 4];
  const typename Vector::Type k = Md5StepConstant<Vector, i>(constants);
  a = Vector::template StepSum<round>(a, message[word], b, c, d, k);
  a = Vector::Add(b, Vector::template Rotate<rotation>(a));
}

// Step i of each set in turn: the sets are independent, so one set's step runs while the
// other's waits on the latency of its chain.
template <class Vector, int sets, int i>
inline void Md5LaneStepOfSets(typename Vector::Type (*words)[4],
                              const typename Vector::Type (*message)[16],
                              const std::uint32_t* constants) {
  for (int set = 0; set < sets; ++set) Md5LaneStep<Vector, i>(words[set], message[set], constants);
}

template <class Vector, int sets, std::size_t... steps>
inline void Md5LaneSteps(typename Vector::Type (*words)[4],
                         const typename Vector::Type (*message)[16], const std::uint32_t* constants,
                         std::index_sequence<steps...>) {
  (Md5LaneStepOfSets<Vector, sets, static_cast<int>(steps)>(words, message, constants), ...);
}

// sets independent sets of Vector::kLanes lanes each: lane i of set s is stream
// s * Vector::kLanes + i. One set is enough where the vector units are busy; a second hides
// the latency of the chain where they are not.
template <class Vector, int sets = 1>
inline void Md5TransformLanes(Md5State* const* states, const unsigned char* const* blocks,
                              std::size_t count) {
  using Type = typename Vector::Type;
  constexpr unsigned kLanes = Vector::kLanes * sets;
  alignas(64) std::uint32_t start[4][kLanes];
  for (unsigned lane = 0; lane < kLanes; ++lane)
    for (int word = 0; word < 4; ++word) start[word][lane] = states[lane]->words[word];
  Type words[sets][4];
  for (int set = 0; set < sets; ++set)
    for (int word = 0; word < 4; ++word)
      words[set][word] = Vector::Load(start[word] + set * Vector::kLanes);
  for (std::size_t block = 0; block < count; ++block) {
    Type message[sets][16];
    for (int set = 0; set < sets; ++set)
      Vector::LoadMessage(blocks + set * Vector::kLanes, 64 * block, message[set]);
    Type before[sets][4];
    for (int set = 0; set < sets; ++set)
      for (int word = 0; word < 4; ++word) before[set][word] = words[set][word];
    // Made opaque anew for each block, so that the compiler does not load all the constants
    // ahead of the loop, only to spill them to the stack for want of registers.
    const std::uint32_t* const constants =
        Md5Opaque(kMd5StepConstants<kMd5ConstantCopies<Vector>>.words[0]);
    Md5LaneSteps<Vector, sets>(words, message, constants, std::make_index_sequence<64>());
    for (int set = 0; set < sets; ++set)
      for (int word = 0; word < 4; ++word)
        words[set][word] = Vector::Add(words[set][word], before[set][word]);
  }
  for (int set = 0; set < sets; ++set)
    for (int word = 0; word < 4; ++word)
      Vector::Store(start[word] + set * Vector::kLanes, words[set][word]);
  for (unsigned lane = 0; lane < kLanes; ++lane)
    for (int word = 0; word < 4; ++word) states[lane]->words[word] = start[word][lane];
}
