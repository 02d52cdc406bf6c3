// Read-only, size-bounded access to the entries of a zip archive held in
// memory (the container of a Word document).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct zip;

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
  // non-zip input apart.
  static std::expected<ZipArchive, std::string> open(std::string_view bytes);

  // The whole content of entry `name`, matched exactly or else ignoring ASCII
  // case (package part names are case-insensitive). At most `max_size` bytes
  // are ever inflated: an entry holding more is `too_large`, whatever size
  // its headers declare. Throws std::bad_alloc when memory runs out.
  std::expected<std::string, ZipReadError> read(std::string_view name,
                                                std::uint64_t max_size) const;

 private:
  struct Discard {
    void operator()(zip* archive) const noexcept;
  };

  explicit ZipArchive(zip* archive) : archive_(archive) {}

  std::unique_ptr<zip, Discard> archive_;
};

}  // namespace tarnel::index
