// Read-only, size-bounded access to the entries of a zip archive held in
// memory (the container of a Word document).
#pragma once

#include <cstdint>
#include <expected>
#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;

namespace tarnel::reader {

// Why an entry could not be read; `message` is ready to show as it is.
struct ZipReadError {
  enum class Kind { missing, too_large, damaged };
  Kind kind;
  std::string message;
};

// How an archive is read. A plain archive's central directory and entries
// are read straight from its bytes, and libzip is left for anything else
// (and for saying what is wrong with an entry); `library_only` reads
// everything through libzip, the reference the direct reading must match.
enum class ZipReading { directory_first, library_only };

class ZipArchive {
 public:
  // Opens the archive over `bytes` without copying them, so `bytes` must
  // outlive the archive. The error tells an empty, a truncated and a
  // non-zip input apart. Throws std::bad_alloc when memory runs out.
  static std::expected<ZipArchive, std::string> open(std::string_view bytes,
                                                     ZipReading reading = ZipReading::directory_first);

  // How many entries the central directory lists.
  std::uint64_t entry_count() const;

  // Whether the directory was read without libzip.
  bool listed_directly() const { return listed_.has_value(); }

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
  class Inflater;
  struct ReturnInflater {
    void operator()(Inflater* inflater) const noexcept;
  };

  // An entry as the central directory of a plain archive lists it.
  struct Entry {
    std::string_view name;
    std::uint32_t crc;
    std::uint32_t compressed_size;
    std::uint32_t size;
    std::uint32_t local_header;
    std::uint16_t method;
  };

  static std::optional<std::vector<Entry>> list_plain(std::string_view bytes);

  ZipArchive(std::string_view bytes, zip* archive);
  ZipArchive(std::string_view bytes, std::vector<Entry> entries);
  void index_names();
  std::optional<std::string_view> name_at(std::uint64_t index) const;
  std::expected<zip*, std::string> library() const;

  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index, std::string_view name, bool respell,
                                                      std::uint64_t max_size) const;
  std::optional<std::string> read_listed(const Entry& entry) const;
  std::optional<std::string> read_whole_deflated(std::uint64_t index, std::uint64_t compressed_size,
                                                 std::uint64_t size, std::uint32_t crc) const;
  std::optional<std::string> inflate_whole(std::string_view compressed, std::uint64_t size, std::uint32_t crc) const;

  std::string_view bytes_;
  // Listed: the entries were read from the central directory directly, and
  // libzip is opened only if an entry needs it.
  std::optional<std::vector<Entry>> listed_;
  mutable std::unique_ptr<zip, Discard> archive_;
  // Up to this many entries, as in a small document, a name is looked up
  // by going over them all: cheaper than building the maps below.
  static constexpr std::uint64_t kListedLookup = 32;
  // Built once for a larger archive, so that looking up many names (most
  // of them perhaps missing) costs one hash each rather than a pass over
  // every entry. The keys are the entries' own names where no spelling
  // needs changing; `respelled_` holds the others.
  std::unordered_map<std::string_view, std::uint64_t> exact_;
  std::unordered_map<std::string_view, std::uint64_t> folded_;
  // Its nodes stay where they are, and an empty one allocates nothing.
  std::forward_list<std::string> respelled_;
  // Taken at the first deflated entry and kept for the others.
  mutable std::unique_ptr<Inflater, ReturnInflater> inflater_;
};

}  // namespace tarnel::reader
