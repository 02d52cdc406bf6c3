// Builds small (and deliberately broken) zip archives in memory for the
// reader tests.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

struct ZipEntry {
  std::string name;
  // The content is these pieces one after another, so a huge entry can be
  // made from one small piece repeated without holding it whole.
  std::vector<std::string_view> pieces;
  bool compress = true;
  // The method used when `compress` is set: deflate, bzip2, ...
  zip_int32_t method = ZIP_CM_DEFLATE;
  // Set: the entry is encrypted (AES-256) with this password.
  const char* password = nullptr;
};

inline ZipEntry zip_entry(std::string name, std::string_view content) {
  return ZipEntry{std::move(name), {content}};
}

inline std::string build_zip(const std::vector<ZipEntry>& entries) {
  const auto fail = [](const std::string& what) { throw std::runtime_error("build_zip: " + what); };
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* storage = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (storage == nullptr) fail("no storage");
  zip_source_keep(storage);
  zip_t* archive = zip_open_from_source(storage, ZIP_TRUNCATE, &error);
  if (archive == nullptr) fail(zip_error_strerror(&error));

  std::vector<std::vector<zip_buffer_fragment_t>> fragments;
  fragments.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    auto& pieces = fragments.emplace_back();
    for (std::string_view piece : entry.pieces) {
      pieces.push_back({reinterpret_cast<zip_uint8_t*>(const_cast<char*>(piece.data())), piece.size()});
    }
    zip_source_t* source =
        zip_source_buffer_fragment(archive, pieces.empty() ? nullptr : pieces.data(), pieces.size(), 0);
    if (source == nullptr) fail("no source");
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) fail(zip_strerror(archive));
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, entry.compress ? entry.method : ZIP_CM_STORE, 1);
    if (entry.password != nullptr &&
        zip_file_set_encryption(archive, at, ZIP_EM_AES_256, entry.password) != 0) {
      fail(zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) fail(zip_strerror(archive));

  std::string bytes;
  zip_source_open(storage);
  zip_source_seek(storage, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(storage)));
  zip_source_seek(storage, 0, SEEK_SET);
  zip_source_read(storage, bytes.data(), bytes.size());
  zip_source_close(storage);
  zip_source_free(storage);
  return bytes;
}

namespace detail {

inline std::uint32_t read16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

inline std::uint32_t read32(const std::string& bytes, std::size_t at) {
  return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

// The central directory record of entry `name`.
inline std::size_t central_record_of(const std::string& archive, std::string_view name) {
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos;
       at = archive.find("PK\x01\x02", at + 4)) {
    if (std::string_view(archive).substr(at + 46, read16(archive, at + 28)) == name) return at;
  }
  throw std::runtime_error("no zip entry " + std::string(name));
}

}  // namespace detail

// Where the (compressed) data of entry `name` begins.
inline std::size_t entry_data_offset(const std::string& archive, std::string_view name) {
  const std::size_t local = detail::read32(archive, detail::central_record_of(archive, name) + 42);
  return local + 30 + detail::read16(archive, local + 26) + detail::read16(archive, local + 28);
}

namespace detail {

inline void write32(std::string& archive, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace detail

// Rewrites the uncompressed size that both the local and the central header
// of entry `name` declare, as a hostile archive would.
inline void set_declared_size(std::string& archive, std::string_view name, std::uint32_t size) {
  const std::size_t central = detail::central_record_of(archive, name);
  detail::write32(archive, central + 24, size);
  detail::write32(archive, detail::read32(archive, central + 42) + 22, size);
}

// The same for the compressed size.
inline void set_declared_compressed_size(std::string& archive, std::string_view name, std::uint32_t size) {
  const std::size_t central = detail::central_record_of(archive, name);
  detail::write32(archive, central + 20, size);
  detail::write32(archive, detail::read32(archive, central + 42) + 18, size);
}

// The same for the CRC-32 of the content.
inline void set_declared_crc(std::string& archive, std::string_view name, std::uint32_t crc) {
  const std::size_t central = detail::central_record_of(archive, name);
  detail::write32(archive, central + 16, crc);
  detail::write32(archive, detail::read32(archive, central + 42) + 14, crc);
}

}  // namespace tarnel::testing
