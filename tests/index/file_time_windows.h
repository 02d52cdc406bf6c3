// A file's last-write time on Windows as the system keeps it: a FILETIME,
// in 100 ns ticks since 1601, read and set whole, for the tests of stamps.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/wide_text.h"

namespace tarnel::index {

// What GetFileAttributesExW says of the file's last write; zero when it
// says nothing, which fails the test.
inline std::uint64_t last_write_ticks(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(base::to_wide(path).c_str(), GetFileExInfoStandard, &data)) {
    ADD_FAILURE() << "no attributes for " << path;
    return 0;
  }
  return (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// Sets the file's last write to `ticks`, leaving its content and its other
// times alone.
inline void set_last_write_ticks(const std::string& path, std::uint64_t ticks) {
  const HANDLE file = CreateFileW(base::to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << path;
  CloseHandle(file);
}

}  // namespace tarnel::index
