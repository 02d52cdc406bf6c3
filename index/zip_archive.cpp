// Size-bounded reading of zip entries straight from an in-memory archive.
#include "index/zip_archive.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "index/ascii_case.h"

namespace tarnel::index {
namespace {

constexpr std::string_view kLocalHeaderMagic{"PK\x03\x04", 4};

// Deflate cannot expand data by more than about 1032 to 1. Methods that can
// (bzip2, LZMA, ...) get the same first guess; their entries grow with the
// bytes really inflated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The first step of growth when the entry turns out longer than guessed.
constexpr std::uint64_t kMinGrowth = 64 * 1024;

std::string describe(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " 字节";
}

struct FileClose {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

// How much to set aside before inflating: never more than the entry's
// compressed bytes could hold, counting only bytes the archive really has,
// since the sizes in the headers are only words.
std::uint64_t first_allocation(const zip_stat_t& stat, std::uint64_t archive_size, std::uint64_t max_size) {
  if (!(stat.valid & ZIP_STAT_SIZE)) return 0;
  std::uint64_t size = std::min(stat.size, max_size);
  std::uint64_t compressed = archive_size;
  if (stat.valid & ZIP_STAT_COMP_SIZE) compressed = std::min(compressed, stat.comp_size);
  const bool stored = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE;
  return std::min(size, stored ? compressed : compressed * kMaxDeflateRatio + kMinGrowth);
}

std::string with_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace

void ZipArchive::Discard::operator()(zip* archive) const noexcept { zip_discard(archive); }

namespace {

// Decompressors kept for the next archive: making one clears tables of some
// 10 KB, which for a small document costs a good part of inflating it. The
// pool is never destroyed, as a thread may still be reading at exit.
class DecompressorPool {
 public:
  static DecompressorPool& shared() {
    static DecompressorPool* const pool = new DecompressorPool;
    return *pool;
  }

  libdeflate_decompressor* take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        libdeflate_decompressor* const decompressor = idle_.back();
        idle_.pop_back();
        return decompressor;
      }
    }
    libdeflate_decompressor* const made = libdeflate_alloc_decompressor();
    if (made == nullptr) throw std::bad_alloc();
    return made;
  }

  // Keeps as many as were ever in use at once; one that finds no room is
  // freed.
  void give_back(libdeflate_decompressor* decompressor) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      idle_.push_back(decompressor);
    } catch (const std::bad_alloc&) {
      libdeflate_free_decompressor(decompressor);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<libdeflate_decompressor*> idle_;
};

}  // namespace

void ZipArchive::ReturnDecompressor::operator()(libdeflate_decompressor* decompressor) const noexcept {
  DecompressorPool::shared().give_back(decompressor);
}

// A deflated entry whose headers are honest, inflated in one call into a
// buffer of its declared size and checked against its declared CRC. Word
// documents are many small entries, where zlib's stream set-up, its window
// and libzip's buffering cost more than the inflating; this path takes
// half the instructions per entry. Anything unexpected (a damaged stream, a
// size or CRC that does not match) gives nothing, and the entry is read
// again the general way, which says what is wrong with it.
std::optional<std::string> ZipArchive::read_whole_deflated(std::uint64_t index, std::uint64_t compressed_size,
                                                           std::uint64_t size, std::uint32_t crc) const {
  std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(archive_.get(), index, ZIP_FL_COMPRESSED));
  if (!file) return std::nullopt;
  std::string compressed;
  bool complete = false;
  compressed.resize_and_overwrite(static_cast<std::size_t>(compressed_size), [&](char* into, std::size_t) noexcept {
    std::size_t filled = 0;
    while (filled < compressed_size) {
      const zip_int64_t got = zip_fread(file.get(), into + filled, compressed_size - filled);
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    complete = filled == compressed_size;
    return filled;
  });
  if (!complete) return std::nullopt;
  if (!decompressor_) decompressor_.reset(DecompressorPool::shared().take());
  std::string content;
  bool inflated = false;
  content.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* into, std::size_t) noexcept {
    std::size_t written = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        decompressor_.get(), compressed.data(), compressed.size(), into, static_cast<std::size_t>(size), &written);
    inflated = result == LIBDEFLATE_SUCCESS && written == size && libdeflate_crc32(0, into, written) == crc;
    return inflated ? written : 0;
  });
  if (!inflated) return std::nullopt;
  return content;
}

ZipArchive::ZipArchive(zip* archive, std::uint64_t archive_size) : archive_(archive), archive_size_(archive_size) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  exact_.reserve(static_cast<std::size_t>(count));
  folded_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Stays valid while the archive is open and unchanged, as it stays.
    const char* name = zip_get_name(archive, index, 0);
    if (name == nullptr) continue;
    std::string_view key = name;
    if (key.find('\\') != std::string_view::npos) key = respelled_.emplace_back(with_slashes(std::string(key)));
    exact_.try_emplace(key, index);
    if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      key = respelled_.emplace_back(ascii_lower(key));
    }
    folded_.try_emplace(key, index);
  }
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(std::string("不是有效的 ZIP 文件: 文件为空"));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    if (zip_error_code_zip(&error) == ZIP_ER_MEMORY) throw std::bad_alloc();
    return std::unexpected("无法打开 ZIP 文件: " + describe(&error));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    if (zip_error_code_zip(&error) == ZIP_ER_MEMORY) throw std::bad_alloc();
    // A zip is found by the directory at its very end, so a download cut
    // short starts like a zip and yet is "not a zip" to the library.
    const char* what = bytes.starts_with(kLocalHeaderMagic) ? "ZIP 文件已截断或损坏: "
                                                            : "不是有效的 ZIP 文件: ";
    return std::unexpected(what + describe(&error));
  }
  zip_error_fini(&error);
  return ZipArchive(archive, bytes.size());
}

std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string key = with_slashes(std::string(name));
  if (const auto found = exact_.find(key); found != exact_.end()) return found->second;
  for (char& c : key) c = ascii_lower(c);
  if (const auto found = folded_.find(key); found != folded_.end()) return found->second;
  return std::nullopt;
}

std::expected<std::string, ZipReadError> ZipArchive::read(std::string_view name, std::uint64_t max_size) const {
  const auto index = locate(name);
  if (!index) return std::unexpected(ZipReadError{ZipReadError::Kind::missing, "缺少部件: " + std::string(name)});
  return read_entry(*index, std::string(name), max_size);
}

std::expected<std::string, ZipReadError> ZipArchive::read_at(std::uint64_t index, std::uint64_t max_size) const {
  const char* name = zip_get_name(archive_.get(), index, 0);
  if (name == nullptr) {
    return std::unexpected(ZipReadError{ZipReadError::Kind::missing, "缺少部件: #" + std::to_string(index)});
  }
  return read_entry(index, with_slashes(name), max_size);
}

std::expected<std::string, ZipReadError> ZipArchive::read_entry(std::uint64_t index, const std::string& entry,
                                                                std::uint64_t max_size) const {
  zip_t* archive = archive_.get();
  const auto too_large = [&] {
    return std::unexpected(ZipReadError{
        ZipReadError::Kind::too_large,
        "部件 " + entry + " 解压后超过 " + size_text(max_size)});
  };
  const auto damaged = [&](zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
      return std::unexpected(ZipReadError{ZipReadError::Kind::damaged, "部件 " + entry + " 已加密"});
    }
    return std::unexpected(ZipReadError{ZipReadError::Kind::damaged,
                                        "部件 " + entry + " 已损坏: " + zip_error_strerror(error)});
  };

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return damaged(zip_get_error(archive));
  }
  // An honest header saves the inflating; a dishonest one is caught below.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > max_size) return too_large();

  constexpr zip_uint64_t kDeflatedPlain = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                                          ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & kDeflatedPlain) == kDeflatedPlain && stat.comp_method == ZIP_CM_DEFLATE &&
      stat.encryption_method == ZIP_EM_NONE && stat.comp_size <= archive_size_ &&
      first_allocation(stat, archive_size_, max_size) == stat.size) {
    if (std::optional<std::string> content = read_whole_deflated(index, stat.comp_size, stat.size, stat.crc)) {
      return std::move(*content);
    }
  }

  std::unique_ptr<zip_file_t, FileClose> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return damaged(zip_get_error(archive));

  // Inflate straight into the result, sized by the header when that is
  // plausible; it grows only when the entry turns out longer than declared,
  // and the count of bytes really inflated enforces the cap.
  std::string content;
  bool failed = false;
  bool at_end = false;
  const auto inflate_into = [&](std::uint64_t want, const char* carried) {
    const std::size_t kept = content.size();
    const auto size = static_cast<std::size_t>(want);
    // Fills up to `size`, not to the size handed to the operation: some
    // standard libraries pass the grown capacity there, which would let the
    // entry run past the cap.
    content.resize_and_overwrite(size, [&](char* buffer, std::size_t) noexcept {
      std::size_t filled = kept;
      if (carried != nullptr) buffer[filled++] = *carried;
      while (filled < size) {
        const zip_int64_t got = zip_fread(file.get(), buffer + filled, size - filled);
        if (got < 0) {
          failed = true;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        filled += static_cast<std::size_t>(got);
      }
      return filled;
    });
  };
  inflate_into(first_allocation(stat, archive_size_, max_size), nullptr);
  while (!failed && !at_end) {
    // The buffer is full; one byte more tells whether the entry goes on.
    char next;
    const zip_int64_t got = zip_fread(file.get(), &next, 1);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    if (content.size() >= max_size) return too_large();
    inflate_into(std::min<std::uint64_t>(max_size, std::max<std::uint64_t>(content.size() * 2, kMinGrowth)),
                 &next);
  }
  if (failed) return damaged(zip_file_get_error(file.get()));
  return content;
}

}  // namespace tarnel::index
