// The run-time half of the processor's features, asked once.
#include "base/cpu_features.h"

namespace tarnel::base {

bool cpu_has_avx2() noexcept {
#ifdef TARNEL_AVX2_TARGET
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace tarnel::base
