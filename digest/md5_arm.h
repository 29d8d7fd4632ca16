// The aarch64 kernels, in a file of their own: Advanced SIMD, which every aarch64 CPU has.
#pragma once

#include <cstddef>

#include "digest/md5.h"

void Md5LanesNeon(Md5State* const* states, const unsigned char* const* blocks, std::size_t count);
