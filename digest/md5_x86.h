// The x86 kernels, each built for its own instruction set in a file of its own: call one only
// where the CPU runs it.
#pragma once

#include <cstddef>

#include "digest/md5.h"

void Md5LanesSse2(Md5State* const* states, const unsigned char* const* blocks, std::size_t count);
void Md5LanesAvx2(Md5State* const* states, const unsigned char* const* blocks, std::size_t count);
void Md5LanesAvx512(Md5State* const* states, const unsigned char* const* blocks, std::size_t count);
// Two interleaved sets of lanes each: twice the lanes of the kernels above.
void Md5LanesSse2x8(Md5State* const* states, const unsigned char* const* blocks, std::size_t count);
void Md5LanesAvx2x16(Md5State* const* states, const unsigned char* const* blocks,
                     std::size_t count);
void Md5LanesAvx512x32(Md5State* const* states, const unsigned char* const* blocks,
                       std::size_t count);
void Md5BlocksAvx512Vl(Md5State& state, const unsigned char* blocks, std::size_t count);
void Md5BlocksBmi1(Md5State& state, const unsigned char* blocks, std::size_t count);
