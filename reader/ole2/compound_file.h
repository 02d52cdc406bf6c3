// The streams of an OLE2 compound file held in memory: the container of
// Word 97–2003 documents (and of encrypted Office packages).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnel::reader {

// The eight bytes every compound file starts with.
inline constexpr std::string_view kCompoundFileMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// A stream's bytes: a view into the file when its sectors lie one after the
// other (as writers lay out all but edited files), else a copy gathered
// sector by sector.
class StreamBytes {
 public:
  explicit StreamBytes(std::string_view in_file) : bytes_(in_file) {}
  explicit StreamBytes(std::string gathered) : bytes_(std::move(gathered)) {}

  std::string_view view() const {
    if (const auto* in_file = std::get_if<std::string_view>(&bytes_)) return *in_file;
    return std::get<std::string>(bytes_);
  }

 private:
  std::variant<std::string_view, std::string> bytes_;
};

// Reads a compound file without trusting any count or link it declares:
// every sector chain is followed at most once round (a sector met twice in
// one chain is a cycle and an error), the sectors a stream takes are
// checked against the file's end, and the directory tree is walked
// visiting each entry once. Whatever the file says, a stream costs at most
// its own size in the file, and opening costs a few bytes per sector.
class CompoundFile {
 public:
  // Opens the file over `bytes` without copying them, so `bytes` must
  // outlive it. Checks the header and reads the directory; the error says in
  // words why the bytes are not a readable compound file.
  static std::expected<CompoundFile, std::string> open(std::string_view bytes);

  // The entry of the stream called `name` (ASCII, compared ignoring case as
  // the format does) directly in the root storage.
  std::optional<std::uint32_t> find_stream(std::string_view name) const;

  // Whether the root storage holds a stream or a storage called `name`.
  bool has_entry(std::string_view name) const;

  // The whole content of the stream at `entry`, as find_stream gave it.
  std::expected<StreamBytes, std::string> read_stream(std::uint32_t entry) const;

 private:
  struct RootChild {
    std::u16string name;
    std::uint32_t entry;
    bool is_stream;
    std::uint32_t start;
    std::uint64_t size;
  };

  CompoundFile(std::string_view bytes, unsigned sector_shift, std::uint32_t sector_count)
      : bytes_(bytes), sector_shift_(sector_shift), sector_count_(sector_count) {}

  std::size_t sector_size() const { return std::size_t{1} << sector_shift_; }
  std::string_view sector(std::uint32_t index) const;
  std::expected<std::uint32_t, std::string> next_sector(std::uint32_t index) const;
  std::expected<std::vector<std::uint32_t>, std::string> chain(std::uint32_t start, std::uint64_t max_sectors) const;
  std::expected<void, std::string> read_fat_sectors(std::string_view header);
  std::expected<void, std::string> read_directory(std::string_view header);
  std::expected<std::string, std::string> read_mini_stream(const RootChild& child) const;
  const RootChild* child_named(std::string_view name) const;

  std::string_view bytes_;
  unsigned sector_shift_;
  std::uint32_t sector_count_;
  // The sectors holding the allocation table, in order: as many as the
  // file's sectors need, however many the header lists.
  std::vector<std::uint32_t> fat_sectors_;
  std::uint32_t first_mini_fat_sector_ = 0;
  std::uint32_t mini_stream_start_ = 0;
  std::uint64_t mini_stream_size_ = 0;
  std::vector<RootChild> root_children_;
};

}  // namespace tarnel::reader
