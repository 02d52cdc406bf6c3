// Builds small OLE2 compound files in memory for the reader tests and the
// fuzz targets: version 3 (512-byte sectors), the allocation table first,
// then the directory, the mini stream's table and the mini stream, then the
// large streams, each in consecutive sectors. The layout is fixed so that a
// test can break one link on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

// Turns a list of named byte strings into one file image, plus the positions a test needs to break
// it. build_compound_file sorts the streams into mini and large ones, sizes each region, chains
// the sectors in a table held in memory, and only then writes the image, since the header and
// directory hold starts known only after chaining. put32 and get32 work on that image in place,
// and fat_entry_offset finds the link to change. Stream bytes are views that must outlive the
// call; the layout owns its copy.
struct CompoundStream {
  // At most 31 characters, as a directory entry has 64 bytes for the UTF-16 name and its closing
  // zero.
  std::string name;  // ASCII
  std::string_view bytes;
};

// Where build_compound_file put things.
struct CompoundLayout {
  std::string bytes;
  // The first sector of each stream given (in the mini stream for those
  // shorter than 4096 bytes), in order.
  std::vector<std::uint32_t> starts;
  // Sector numbers leave out the header, so sector n begins at byte (n + 1) * 512.
  std::uint32_t directory_sector = 0;
  std::uint32_t mini_table_sector = 0;
  std::uint32_t mini_stream_sector = 0;
};

inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

inline void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

inline std::uint32_t get32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Without the unsigned cast a byte such as 0xFE could be sign-extended and spoil the higher
  // bits.
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

// The byte offset of sector `sector`'s entry in the allocation table (whose
// sectors come first and follow each other).
inline std::size_t fat_entry_offset(std::uint32_t sector) { return 512 + 4 * std::size_t{sector}; }

inline CompoundLayout build_compound_file(const std::vector<CompoundStream>& streams) {
  constexpr std::size_t kSector = 512;
  constexpr std::size_t kMini = 64;
  constexpr std::size_t kCutoff = 4096;
  const auto sectors_for = [](std::size_t size, std::size_t unit) { return (size + unit - 1) / unit; };

  std::string mini_stream;
  std::vector<std::uint32_t> mini_table;
  CompoundLayout layout;
  std::vector<std::size_t> large;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string_view bytes = streams[i].bytes;
    if (bytes.size() >= kCutoff) {
      // Holds the place so that starts keeps the order of streams; the real sector is known only
      // once the regions before it are chained.
      layout.starts.push_back(0);
      large.push_back(i);
      continue;
    }
    const auto first = static_cast<std::uint32_t>(mini_stream.size() / kMini);
    const std::size_t count = sectors_for(bytes.size(), kMini);
    layout.starts.push_back(count == 0 ? kEndOfChain : first);
    for (std::size_t s = 0; s < count; ++s) {
      mini_table.push_back(s + 1 == count ? kEndOfChain : first + static_cast<std::uint32_t>(s) + 1);
    }
    mini_stream.append(bytes);
    // Padding to whole mini sectors keeps the next stream's first number exact: 100 bytes fill
    // mini sectors 0 and 1, so the next stream starts at 2.
    mini_stream.resize(sectors_for(mini_stream.size(), kMini) * kMini, '\0');
  }

  const std::size_t directory_sectors = sectors_for((streams.size() + 1) * 128, kSector);
  const std::size_t mini_table_sectors = sectors_for(mini_table.size() * 4, kSector);
  const std::size_t mini_stream_sectors = sectors_for(mini_stream.size(), kSector);
  std::size_t large_sectors = 0;
  for (const std::size_t i : large) large_sectors += sectors_for(streams[i].bytes.size(), kSector);
  const std::size_t content = directory_sectors + mini_table_sectors + mini_stream_sectors + large_sectors;
  // The table also has entries for its own sectors, 128 to a sector: 127 content sectors fit with
  // one table sector, 128 need two.
  std::size_t fat_sectors = 1;
  while (fat_sectors * (kSector / 4) < fat_sectors + content) ++fat_sectors;
  const std::size_t total = fat_sectors + content;

  std::vector<std::uint32_t> fat(fat_sectors * (kSector / 4), kFreeSector);
  for (std::size_t s = 0; s < fat_sectors; ++s) fat[s] = 0xFFFFFFFD;
  std::uint32_t next = static_cast<std::uint32_t>(fat_sectors);
  // Takes the next count sectors, so the order of calls fixes the file's layout. With next at 5
  // and a count of 3 it links 5 to 6 to 7, ends there and returns 5; a count of 0 takes nothing
  // and returns kEndOfChain.
  const auto chain = [&](std::size_t count) {
    const std::uint32_t first = next;
    for (std::size_t s = 0; s < count; ++s, ++next) fat[next] = s + 1 == count ? kEndOfChain : next + 1;
    return count == 0 ? kEndOfChain : first;
  };
  layout.directory_sector = chain(directory_sectors);
  layout.mini_table_sector = chain(mini_table_sectors);
  layout.mini_stream_sector = chain(mini_stream_sectors);
  for (const std::size_t i : large) layout.starts[i] = chain(sectors_for(streams[i].bytes.size(), kSector));

  std::string& out = layout.bytes;
  out.assign((total + 1) * kSector, '\0');
  out.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(out, 24, 0x3E);
  put16(out, 26, 3);
  put16(out, 28, 0xFFFE);
  // Sizes are stored as powers of two: 2^9 is kSector and, below, 2^6 is kMini.
  put16(out, 30, 9);
  put16(out, 32, 6);
  put32(out, 44, static_cast<std::uint32_t>(fat_sectors));
  put32(out, 48, layout.directory_sector);
  put32(out, 56, kCutoff);
  put32(out, 60, layout.mini_table_sector);
  put32(out, 64, static_cast<std::uint32_t>(mini_table_sectors));
  put32(out, 68, kEndOfChain);
  // The header lists at most 109 table sectors, which limits a file to 109 * 128 = 13952 sectors,
  // a little under 7 MB.
  for (std::size_t i = 0; i < 109; ++i) put32(out, 76 + 4 * i, i < fat_sectors ? static_cast<std::uint32_t>(i) : kFreeSector);
  const auto sector_at = [&](std::uint32_t sector) { return (std::size_t{sector} + 1) * kSector; };
  for (std::size_t i = 0; i < fat.size(); ++i) put32(out, kSector + 4 * i, fat[i]);

  // The directory: the root, then each stream, each the right sibling of
  // the one before.
  const auto entry = [&](std::size_t id, std::string_view name, std::uint8_t type, std::uint32_t start,
                         std::size_t size, std::uint32_t right, std::uint32_t child) {
    const std::size_t at = sector_at(layout.directory_sector) + 128 * id;
    for (std::size_t c = 0; c < name.size(); ++c) put16(out, at + 2 * c, static_cast<unsigned char>(name[c]));
    // The length is in bytes and counts the closing zero: "Root Entry" gives 22.
    put16(out, at + 64, static_cast<std::uint32_t>(2 * (name.size() + 1)));
    out[at + 66] = static_cast<char>(type);
    out[at + 67] = 1;
    put32(out, at + 68, kFreeSector);
    put32(out, at + 72, right);
    put32(out, at + 76, child);
    put32(out, at + 116, start);
    put32(out, at + 120, static_cast<std::uint32_t>(size));
  };
  // Unused entries need explicit free links, because a zero would point at the root.
  for (std::size_t id = streams.size() + 1; id < directory_sectors * 4; ++id) {
    entry(id, "", 0, 0, 0, kFreeSector, kFreeSector);
  }
  // The root's start and size describe the mini stream, which has no entry of its own.
  entry(0, "Root Entry", 5, mini_stream.empty() ? kEndOfChain : layout.mini_stream_sector, mini_stream.size(),
        kFreeSector, streams.empty() ? kFreeSector : 1);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    entry(i + 1, streams[i].name, 2, layout.starts[i], streams[i].bytes.size(),
          i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFreeSector, kFreeSector);
  }
  for (std::size_t i = 0; i < mini_table_sectors * (kSector / 4); ++i) {
    put32(out, sector_at(layout.mini_table_sector) + 4 * i, i < mini_table.size() ? mini_table[i] : kFreeSector);
  }
  // An empty mini stream has kEndOfChain as its sector, an offset past the end at which replace
  // would throw.
  if (!mini_stream.empty()) out.replace(sector_at(layout.mini_stream_sector), mini_stream.size(), mini_stream);
  for (const std::size_t i : large) out.replace(sector_at(layout.starts[i]), streams[i].bytes.size(), streams[i].bytes);
  return layout;
}

}  // namespace tarnel::testing
