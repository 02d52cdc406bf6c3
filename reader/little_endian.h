// Little-endian integers read from bytes held in memory, as the binary
// formats store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnel::reader {

// The caller has checked that the bytes are there.
inline std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

}  // namespace tarnel::reader
