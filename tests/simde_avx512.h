// Forced into the AVX-512 kernel files (-include) for their emulated build: SIMDe's portable
// AVX-512F and AVX-512VL intrinsics under the native names, on a CPU with AVX2.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// SIMDe 0.7.4 aliases this one with a wrong argument list.
#undef _mm_maskz_rol_epi32
#define _mm_maskz_rol_epi32(k, a, imm8) simde_mm_maskz_rol_epi32(k, a, imm8)

// It has no alias for this one at all.
#define _mm512_maskz_shuffle_i32x4(k, a, b, imm8) \
  simde_mm512_maskz_mov_epi32(k, simde_mm512_shuffle_i32x4(a, b, imm8))
