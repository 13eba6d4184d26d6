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
#if !defined(_WIN32)
#define KV_CRYPTO_AVX512 1
#endif
#endif
