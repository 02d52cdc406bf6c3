// Read-only, size-bounded access to the entries of a zip archive held in
// memory (the container of a Word document).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct zip;
struct libdeflate_decompressor;

namespace tarnel::index {

// Why an entry could not be read; `message` is ready to show as it is.
struct ZipReadError {
  enum class Kind { missing, too_large, damaged };
  Kind kind;
  std::string message;
};

class ZipArchive {
 public:
  // Opens the archive over `bytes` without copying them, so `bytes` must
  // outlive the archive. The error tells an empty, a truncated and a
  // non-zip input apart. Throws std::bad_alloc when memory runs out.
  static std::expected<ZipArchive, std::string> open(std::string_view bytes);

  // The index of entry `name`, matched exactly or else ignoring ASCII case
  // (package part names are case-insensitive); "\" in an entry's name counts
  // as "/", as some older producers wrote it. A name holding a NUL names no
  // entry. Entries that share a name are found as the first of them.
  std::optional<std::uint64_t> locate(std::string_view name) const;

  // The whole content of entry `name` (found as `locate` finds it). At most
  // `max_size` bytes are ever inflated: an entry holding more is
  // `too_large`, whatever size its headers declare. Throws std::bad_alloc
  // when memory runs out.
  std::expected<std::string, ZipReadError> read(std::string_view name, std::uint64_t max_size) const;

  // The same for the entry at `index`, as `locate` gave it.
  std::expected<std::string, ZipReadError> read_at(std::uint64_t index, std::uint64_t max_size) const;

 private:
  struct Discard {
    void operator()(zip* archive) const noexcept;
  };
  struct ReturnDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const noexcept;
  };

  ZipArchive(zip* archive, std::uint64_t archive_size);

  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index, const std::string& name,
                                                      std::uint64_t max_size) const;
  std::optional<std::string> read_whole_deflated(std::uint64_t index, std::uint64_t compressed_size,
                                                 std::uint64_t size, std::uint32_t crc) const;

  std::unique_ptr<zip, Discard> archive_;
  std::uint64_t archive_size_;
  // Built once, so that looking up many names (most of them perhaps
  // missing) costs one hash each rather than a pass over every entry. The
  // keys are the library's own names where no spelling needs changing;
  // `respelled_` holds the others.
  std::unordered_map<std::string_view, std::uint64_t> exact_;
  std::unordered_map<std::string_view, std::uint64_t> folded_;
  std::deque<std::string> respelled_;
  // Taken at the first deflated entry and kept for the others.
  mutable std::unique_ptr<libdeflate_decompressor, ReturnDecompressor> decompressor_;
};

}  // namespace tarnel::index
