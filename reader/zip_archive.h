// Read-only, size-bounded access to the entries of a zip archive held in
// memory (the container of a Word document).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::reader {

// Why an entry could not be read; `message` is ready to show as it is.
struct ZipReadError {
  enum class Kind { missing, too_large, damaged };
  Kind kind;
  std::string message;
};

// How an archive is read. A plain archive's central directory and entries
// are read straight from its bytes, and libzip is left for anything else
// (and for saying what is wrong with an entry); `library_only` lists,
// inflates and checks everything with libzip alone, remembering nothing
// between entries: the reference the fast reading must match.
enum class ZipReading { directory_first, library_only };

class ZipArchive {
 public:
  // Opens the archive over `bytes` without copying them, so `bytes` must
  // outlive the archive. The error tells an empty, a truncated and a
  // non-zip input apart. Throws std::bad_alloc when memory runs out.
  static std::expected<ZipArchive, std::string> open(std::string_view bytes,
                                                     ZipReading reading = ZipReading::directory_first);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // How many entries the central directory lists.
  std::uint64_t entry_count() const;

  // Whether the directory was read without libzip.
  bool listed_directly() const;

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
  // The archive's bytes, its entries and what reading them keeps: all of it
  // in the source file.
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnel::reader
