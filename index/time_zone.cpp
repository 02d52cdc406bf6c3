// Fixing the time zone once, so that libzip's date conversions stop asking
// the file system.
#include "index/time_zone.h"

#include <cstdlib>

namespace tarnel::index {

void settle_time_zone() {
#ifdef __GLIBC__
  // The same zone glibc takes when TZ is unset; 0 leaves a set TZ alone.
  setenv("TZ", ":/etc/localtime", 0);
#endif
}

}  // namespace tarnel::index
