// Attributes for the x86 fast-path files: instruction sets are switched on per function, so these
// files build for every target (also 32-bit Windows) and run only after a CPUID check.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KV_CRYPTO_X86 1
#if defined(__i386__)
// 32-bit Windows threads may start with a stack aligned to only 4 bytes, while spilled SSE values
// need 16: the entry functions realign the stack themselves.
#define KV_X86_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KV_X86_ENTRY
#endif
// The 256- and 512-bit vector paths (AVX2, AVX-512). GCC for MinGW does not keep 32- and 64-byte
// stack spills aligned (the Windows ABI gives 16 bytes) yet moves them with aligned instructions;
// the Windows builds compile the vector files with an assembler option that encodes every aligned
// vector move as an unaligned one and then define KV_UNALIGNED_VECTOR_MOVES (crypto/CMakeLists.txt).
#if !defined(_WIN32) || defined(KV_UNALIGNED_VECTOR_MOVES)
#define KV_CRYPTO_WIDE_VECTORS 1
#endif
#endif
