// Reading an OLE2 compound file: the header, the sectors of the allocation
// table (listed in the header and in a chain of further sectors), the
// directory, and any stream's chain of sectors or of mini sectors.
#include "reader/ole2/compound_file.h"

#include <algorithm>
#include <new>
#include <utility>

#include "reader/little_endian.h"

namespace tarnel::reader {
namespace {

// Sector numbers at and above this one mark ends and special sectors.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// The mini table's `next` gives this when it can't read an entry, so a missing link looks like an
// unused one.
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

constexpr std::size_t kHeaderSize = 512;
// From byte 76 on, these numbers fill the header to its end: 76 + 4 × 109 = 512.
constexpr std::size_t kHeaderFatSectors = 109;
constexpr std::size_t kEntrySize = 128;
// Streams shorter than this live in the mini stream, in sectors of 64 bytes.
constexpr std::uint64_t kMiniStreamCutoff = 4096;
constexpr unsigned kMiniSectorShift = 6;

enum : std::uint8_t { kStorage = 1, kStream = 2, kRoot = 5 };

std::string damaged(std::string_view what) { return "复合文件已损坏: " + std::string(what); }

// Folds only the letters a to z; other characters must match unit for unit. The early length test
// compares UTF-16 units with bytes, which agree because `ascii` holds one byte per character.
bool same_name(std::u16string_view name, std::string_view ascii) {
  if (name.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t a = name[i];
    char b = ascii[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    // Where plain char is signed, a byte above 0x7F would be negative and could equal no unit; the
    // cast keeps it in 128 to 255.
    if (a != static_cast<unsigned char>(b)) return false;
  }
  return true;
}

// Marks the sectors one chain has passed, so that a chain that comes back
// to one is known for a cycle at once.
class Visited {
 public:
  // One flag per sector, made afresh for each chain: a sector shared by two chains is no cycle,
  // only one met twice in the same chain.
  explicit Visited(std::size_t count) : seen_(count, false) {}
  // False when `index` was seen before.
  bool visit(std::uint32_t index) {
    // The index is not checked here, so callers must compare it with the count before they call.
    if (seen_[index]) return false;
    seen_[index] = true;
    return true;
  }

 private:
  std::vector<bool> seen_;
};

}  // namespace

// The steps depend on each other: the header gives the sector size, every sector lookup needs that
// size, and the directory's chain is followed through the table that read_fat_sectors has filled.
std::expected<CompoundFile, std::string> CompoundFile::open(std::string_view bytes) {
  try {
    if (!bytes.starts_with(kCompoundFileMagic)) return std::unexpected(std::string("不是 OLE2 复合文件"));
    if (bytes.size() < kHeaderSize) return std::unexpected(damaged("文件头不完整"));
    const std::string_view header = bytes.substr(0, kHeaderSize);
    if (le16(header, 28) != 0xFFFE) return std::unexpected(damaged("字节序标记无效"));
    const unsigned sector_shift = le16(header, 30);
    if (sector_shift != 9 && sector_shift != 12) {
      return std::unexpected(damaged("扇区大小无效: 2^" + std::to_string(sector_shift)));
    }
    if (le16(header, 32) != kMiniSectorShift) return std::unexpected(damaged("小扇区大小无效"));
    const std::size_t sector_size = std::size_t{1} << sector_shift;
    // At least one byte must lie past the header's room, which also keeps the subtraction below
    // from wrapping.
    if (bytes.size() <= sector_size) return std::unexpected(damaged("文件中没有扇区"));
    // The header takes the first sector's room; a last sector cut short
    // still counts, and reading past the file's end is refused sector by
    // sector.
    const std::uint64_t sectors = (bytes.size() - sector_size + sector_size - 1) / sector_size;
    // With 512-byte sectors, a file of 1300 bytes has (1300 - 512 + 511) / 512 = 2 sectors, the
    // second holding 276 bytes. The limit makes the cast to 32 bits lossless and keeps the special
    // marks above every real sector number.
    if (sectors > kMaxRegularSector) return std::unexpected(damaged("文件过大"));
    CompoundFile file(bytes, sector_shift, static_cast<std::uint32_t>(sectors));
    if (auto read = file.read_fat_sectors(header); !read) return std::unexpected(std::move(read.error()));
    if (auto read = file.read_directory(header); !read) return std::unexpected(std::move(read.error()));
    return file;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

// Gives a shorter view when the file ends inside the sector and an empty one when it ends before
// it, so callers must check the size before they read from it.
std::string_view CompoundFile::sector(std::uint32_t index) const {
  // The header's room comes before sector 0, hence the + 1: with 512-byte sectors, sector 3 starts
  // at byte 2048.
  const std::size_t at = (static_cast<std::size_t>(index) + 1) << sector_shift_;
  if (at >= bytes_.size()) return {};
  return bytes_.substr(at, sector_size());
}

// Looks up the link in the allocation table. With 512-byte sectors a table sector holds 128 links,
// so sector 300 has its link in fat_sectors_[2], entry 44, byte 176. The number is returned as
// found; `chain` checks it.
std::expected<std::uint32_t, std::string> CompoundFile::next_sector(std::uint32_t index) const {
  const std::size_t per_sector = sector_size() / 4;
  const std::size_t table = index / per_sector;
  if (table >= fat_sectors_.size()) return std::unexpected(damaged("分配表不完整"));
  const std::string_view entries = sector(fat_sectors_[table]);
  const std::size_t at = (index % per_sector) * 4;
  if (entries.size() < at + 4) return std::unexpected(damaged("分配表超出文件末尾"));
  return le32(entries, at);
}

// The sectors of the chain from `start`, at most `max_sectors` of them.
std::expected<std::vector<std::uint32_t>, std::string> CompoundFile::chain(std::uint32_t start,
                                                                           std::uint64_t max_sectors) const {
  // Stopping at `max_sectors` and ending early are both successes here: a caller that needs an
  // exact count must compare the size of the result.
  std::vector<std::uint32_t> sectors;
  Visited visited(sector_count_);
  std::uint32_t at = start;
  while (at != kEndOfChain && sectors.size() < max_sectors) {
    // Tested before `visit`, which does not check its index. Special marks other than the end of
    // chain also fail here, since they are never below the sector count.
    if (at >= sector_count_) return std::unexpected(damaged("扇区 " + std::to_string(at) + " 超出文件末尾"));
    if (!visited.visit(at)) return std::unexpected(damaged("扇区链成环"));
    sectors.push_back(at);
    auto next = next_sector(at);
    if (!next) return std::unexpected(std::move(next.error()));
    at = *next;
  }
  return sectors;
}

// Fills fat_sectors_ without next_sector, which needs that very table: the further lists are
// linked through their own last entry instead.
std::expected<void, std::string> CompoundFile::read_fat_sectors(std::string_view header) {
  const std::size_t per_sector = sector_size() / 4;
  // Only as many table sectors as the file has sectors to describe are
  // taken: a header that lists more (or a list that repeats itself) cannot
  // make the table larger than the file.
  const std::size_t needed = (sector_count_ + per_sector - 1) / per_sector;
  // For 1000 sectors of 512 bytes, (1000 + 127) / 128 = 8 table sectors are enough.
  const std::size_t declared = std::min<std::size_t>(le32(header, 44), needed);
  // Refuses once the table is long enough or the slot holds a special mark. A number beyond the
  // file is still taken; next_sector reports it when a chain needs that part of the table.
  const auto take = [&](std::uint32_t index) {
    if (fat_sectors_.size() >= declared || index > kMaxRegularSector) return false;
    fat_sectors_.push_back(index);
    return true;
  };
  for (std::size_t i = 0; i < kHeaderFatSectors; ++i) {
    if (!take(le32(header, 76 + 4 * i))) break;
  }
  Visited visited(sector_count_);
  std::uint32_t at = le32(header, 68);
  // The range test must stand before `visit`. An end mark lies above the sector count, so it ends
  // the loop like any other number outside the file.
  while (fat_sectors_.size() < declared && at < sector_count_ && visited.visit(at)) {
    const std::string_view list = sector(at);
    // A list cut short by the file's end lacks its link, which is in the last four bytes.
    if (list.size() < sector_size()) break;
    // The last entry is the link to the next list, not a table sector: a 512-byte sector lists
    // 127.
    for (std::size_t i = 0; i + 1 < per_sector; ++i) {
      if (!take(le32(list, 4 * i))) break;
    }
    at = le32(list, sector_size() - 4);
  }
  // A table shorter than declared is accepted; only an empty one is refused, as no chain could
  // then be followed.
  if (fat_sectors_.empty()) return std::unexpected(damaged("没有分配表"));
  return {};
}

std::expected<void, std::string> CompoundFile::read_directory(std::string_view header) {
  auto sectors = chain(le32(header, 48), sector_count_);
  if (!sectors) return std::unexpected(std::move(sectors.error()));
  const std::size_t per_sector = sector_size() / kEntrySize;
  const std::size_t entry_count = sectors->size() * per_sector;
  // The id must be below entry_count, for the sector list is indexed unchecked. With four entries
  // to a sector, id 9 is in the chain's third sector at byte 128. Empty when the file ends inside
  // the entry.
  const auto entry = [&](std::uint32_t id) -> std::string_view {
    const std::string_view in = sector((*sectors)[id / per_sector]);
    const std::size_t at = (id % per_sector) * kEntrySize;
    if (in.size() < at + kEntrySize) return {};
    return in.substr(at, kEntrySize);
  };
  // A directory chain that ends at once has no entries, and then entry(0) must not be called.
  const std::string_view root = entry_count > 0 ? entry(0) : std::string_view();
  if (root.empty() || static_cast<std::uint8_t>(root[66]) != kRoot) return std::unexpected(damaged("没有根目录项"));
  const bool version_3 = sector_shift_ == 9;
  // Version 3 files may leave garbage in a size's high half.
  const auto size_of = [&](std::string_view e) {
    return version_3 ? std::uint64_t{le32(e, 120)} : std::uint64_t{le32(e, 120)} | std::uint64_t{le32(e, 124)} << 32;
  };
  // The root entry's start and size describe the mini stream, from which read_mini_stream takes
  // the short streams.
  mini_stream_start_ = le32(root, 116);
  mini_stream_size_ = size_of(root);

  // The root's children form a tree through their siblings; each entry is
  // visited once, whatever links the file holds.
  std::vector<bool> visited(entry_count, false);
  // An explicit stack, not recursion, so that a deep or one-sided tree cannot exhaust the call
  // stack.
  std::vector<std::uint32_t> pending{le32(root, 76)};
  visited[0] = true;
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id == kNoEntry || id >= entry_count || visited[id]) continue;
    visited[id] = true;
    const std::string_view e = entry(id);
    if (e.empty()) continue;
    // Siblings are queued before the type is looked at, so an entry of another type still leads to
    // those behind it. A storage's own child link is not followed, which keeps the list to direct
    // children of the root.
    pending.push_back(le32(e, 68));
    pending.push_back(le32(e, 72));
    const std::uint8_t type = static_cast<std::uint8_t>(e[66]);
    if (type != kStream && type != kStorage) continue;
    // The length is in bytes, and the name's field has room for 64. "Book" with its closing null
    // counts 10; the loop stops at the null and keeps four units.
    const std::size_t name_bytes = std::min<std::size_t>(le16(e, 64), 64);
    std::u16string name;
    for (std::size_t at = 0; at + 1 < name_bytes; at += 2) {
      const char16_t unit = le16(e, at);
      if (unit == 0) break;
      name.push_back(unit);
    }
    root_children_.push_back({std::move(name), id, type == kStream, le32(e, 116), size_of(e)});
  }
  // Only noted here: a damaged mini table comes to light when a short stream is read.
  first_mini_fat_sector_ = le32(header, 60);
  return {};
}

// Of several children with equal names, the first the directory walk reached wins. The pointer is
// into root_children_.
const CompoundFile::RootChild* CompoundFile::child_named(std::string_view name) const {
  const auto found = std::find_if(root_children_.begin(), root_children_.end(),
                                  [&](const RootChild& child) { return same_name(child.name, name); });
  return found == root_children_.end() ? nullptr : &*found;
}

std::optional<std::uint32_t> CompoundFile::find_stream(std::string_view name) const {
  const RootChild* child = child_named(name);
  if (child == nullptr || !child->is_stream) return std::nullopt;
  return child->entry;
}

bool CompoundFile::has_entry(std::string_view name) const { return child_named(name) != nullptr; }

std::expected<StreamBytes, std::string> CompoundFile::read_stream(std::uint32_t entry) const {
  try {
    // The entry is looked up again among the root's children, so the number of a storage or an
    // unknown entry gives an error.
    const auto child = std::find_if(root_children_.begin(), root_children_.end(),
                                    [&](const RootChild& c) { return c.entry == entry && c.is_stream; });
    if (child == root_children_.end()) return std::unexpected(std::string("复合文件中没有这个流"));
    // The size alone decides which table the start number belongs to: below the cutoff it counts
    // mini sectors, otherwise ordinary ones. Empty streams go the first way too.
    if (child->size < kMiniStreamCutoff) {
      auto bytes = read_mini_stream(*child);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return StreamBytes(std::move(*bytes));
    }
    const std::uint64_t needed = (child->size + sector_size() - 1) >> sector_shift_;
    if (needed > sector_count_) return std::unexpected(damaged("流的长度超出文件"));
    auto sectors = chain(child->start, needed);
    if (!sectors) return std::unexpected(std::move(sectors.error()));
    // `chain` ends quietly at an end mark, so a chain that is too short has to be caught here.
    if (sectors->size() < needed) return std::unexpected(damaged("流的扇区链短于其长度"));
    const std::size_t size = static_cast<std::size_t>(child->size);
    const std::size_t first = (static_cast<std::size_t>(sectors->front()) + 1) << sector_shift_;
    // Looks for the first neighbours that do not follow each other: 7, 8, 9 has none and can be a
    // view, while 7, 8, 12 must be gathered.
    const bool in_order = std::adjacent_find(sectors->begin(), sectors->end(), [](std::uint32_t a, std::uint32_t b) {
                            return b != a + 1;
                          }) == sectors->end();
    if (in_order) {
      if (bytes_.size() - first < size) return std::unexpected(damaged("流超出文件末尾"));
      // The view points into the caller's bytes and is valid only as long as they are.
      return StreamBytes(bytes_.substr(first, size));
    }
    std::string gathered;
    gathered.reserve(size);
    for (const std::uint32_t index : *sectors) {
      // The last sector is cut to what the stream still needs: 5000 bytes take nine parts of 512
      // and one of 392. A part shorter than that means the file ended.
      const std::string_view part = sector(index).substr(0, size - gathered.size());
      if (part.size() < std::min(sector_size(), size - gathered.size())) {
        return std::unexpected(damaged("流超出文件末尾"));
      }
      gathered.append(part);
    }
    return StreamBytes(std::move(gathered));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

std::expected<std::string, std::string> CompoundFile::read_mini_stream(const RootChild& child) const {
  const std::size_t size = static_cast<std::size_t>(child.size);
  // An empty stream needs no valid start, so it returns before any chain is read.
  if (size == 0) return std::string();
  // The mini stream is itself a stream of ordinary sectors (the root's);
  // its allocation table, another.
  const std::uint64_t mini_sectors = std::min<std::uint64_t>((mini_stream_size_ + 63) >> kMiniSectorShift,
                                                             std::uint64_t{sector_count_} << (sector_shift_ - kMiniSectorShift));
  const std::uint64_t container_sectors = (mini_sectors << kMiniSectorShift) >> sector_shift_;
  // The division above rounds down, hence the + 1: a mini stream of 700 bytes has 11 mini sectors,
  // 704 >> 9 = 1, yet it takes two sectors. A shorter chain is no error until a mini sector beyond
  // it is wanted.
  auto container = chain(mini_stream_start_, container_sectors + 1);
  if (!container) return std::unexpected(std::move(container.error()));
  const std::size_t per_table_sector = sector_size() / 4;
  auto table = chain(first_mini_fat_sector_, (mini_sectors + per_table_sector - 1) / per_table_sector);
  if (!table) return std::unexpected(std::move(table.error()));

  // Maps a mini sector to its place in the file: with 512-byte sectors, mini sector 10 is at
  // offset 640, so in the container's second sector at byte 128.
  const auto mini_sector = [&](std::uint32_t index) -> std::string_view {
    const std::size_t offset = static_cast<std::size_t>(index) << kMiniSectorShift;
    const std::size_t in_container = offset >> sector_shift_;
    if (index >= mini_sectors || in_container >= container->size()) return {};
    const std::string_view in = sector((*container)[in_container]);
    const std::size_t at = offset & (sector_size() - 1);
    // The file may end inside the sector.
    if (at >= in.size()) return {};
    return in.substr(at, std::size_t{1} << kMiniSectorShift);
  };
  // Failure is a mark, not an error, because the link after the stream's last mini sector is read
  // but never used.
  const auto next = [&](std::uint32_t index) -> std::uint32_t {
    const std::size_t in_table = index / per_table_sector;
    if (in_table >= table->size()) return kFreeSector;
    const std::string_view entries = sector((*table)[in_table]);
    const std::size_t at = (index % per_table_sector) * 4;
    return entries.size() < at + 4 ? kFreeSector : le32(entries, at);
  };

  std::string gathered;
  gathered.reserve(size);
  std::vector<bool> visited(mini_sectors, false);
  std::uint32_t at = child.start;
  // The size ends the loop, not the end mark; a chain that stops sooner leaves its mark for the
  // range test to refuse.
  while (gathered.size() < size) {
    // Must come before the look at `visited`, which is indexed unchecked.
    if (at >= mini_sectors) return std::unexpected(damaged("小扇区链中断"));
    if (visited[at]) return std::unexpected(damaged("小扇区链成环"));
    visited[at] = true;
    const std::string_view part = mini_sector(at).substr(0, size - gathered.size());
    // A stream of 100 bytes takes 64 and then 36; anything less means the container or the file
    // ended first.
    if (part.size() < std::min<std::size_t>(std::size_t{1} << kMiniSectorShift, size - gathered.size())) {
      return std::unexpected(damaged("小扇区超出文件末尾"));
    }
    gathered.append(part);
    at = next(at);
  }
  return gathered;
}

}  // namespace tarnel::reader
