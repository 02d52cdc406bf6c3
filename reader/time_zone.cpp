// Fixing the time zone once, so that libzip's date conversions stop asking
// the file system.
#include "reader/time_zone.h"

#include <cstdlib>

namespace tarnel::reader {

void settle_time_zone() {
#ifdef __GLIBC__
  // The same zone glibc takes when TZ is unset; 0 leaves a set TZ alone.
  setenv("TZ", ":/etc/localtime", 0);
#endif
}

}  // namespace tarnel::reader
