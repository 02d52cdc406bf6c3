// What the processor offers the vector code, decided in one place: SSE2 at
// build time (every x86-64 processor has it), AVX2 at run time.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TARNEL_SSE2 1
#if defined(__GNUC__) || defined(__clang__)
// A function marked so is compiled for AVX2 alone; it may run only once
// cpu_has_avx2() says so.
#define TARNEL_AVX2_TARGET __attribute__((target("avx2")))
#endif
#endif

namespace tarnel::base {

// Whether the processor running the program has AVX2; false where the
// compiler cannot target it.
bool cpu_has_avx2() noexcept;

}  // namespace tarnel::base
