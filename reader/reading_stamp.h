// The version of what reading makes of a file. A store of texts read before
// keeps this beside them and throws them all away when it changes, so any
// change to what some file reads as must raise it; a test of every reader
// fixture's text fails until it is raised.
#pragma once

#include <cstdint>

namespace tarnel::reader {

inline constexpr std::uint32_t kReadingStamp = 2;

}  // namespace tarnel::reader
