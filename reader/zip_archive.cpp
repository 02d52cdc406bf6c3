// Size-bounded reading of zip entries straight from an in-memory archive.
#include "reader/zip_archive.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <forward_list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/ascii_case.h"

namespace tarnel::reader {
namespace {

constexpr std::string_view kLocalHeaderMagic{"PK\x03\x04", 4};
constexpr std::string_view kCentralMagic{"PK\x01\x02", 4};
constexpr std::string_view kEndMagic{"PK\x05\x06", 4};
constexpr std::string_view kZip64LocatorMagic{"PK\x06\x07", 4};
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
// libzip looks for the end record in this many bytes at the archive's end.
constexpr std::size_t kEndSearch = 0xFFFF + kEndSize + kLocatorSize;
constexpr std::uint16_t kEncrypted = 1;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Deflate cannot expand data by more than about 1032 to 1. Methods that can
// (bzip2, LZMA, ...) get the same first guess; their entries grow with the
// bytes really inflated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// How far short of the output buffer's end libdeflate's fast loop stops:
// two literals and a longest match, plus its word-sized overrun.
constexpr std::size_t kInflateSlack = 300;

// The first step of growth when the entry turns out longer than guessed.
constexpr std::uint64_t kMinGrowth = 64 * 1024;

// The most that `compressed` deflated bytes are taken to hold before any
// is inflated.
std::uint64_t deflate_bound(std::uint64_t compressed) { return compressed * kMaxDeflateRatio + kMinGrowth; }

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return le16(bytes, at) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

// Extra fields that parse exactly into (id, length, data) records, none of
// them one that libzip acts on when it lists the entry.
bool plain_extra_fields(std::string_view fields) {
  while (!fields.empty()) {
    if (fields.size() < 4) return false;
    const std::uint16_t id = le16(fields, 0);
    const std::size_t length = le16(fields, 2);
    constexpr std::uint16_t kZip64 = 0x0001, kUtf8Name = 0x7075, kUtf8Comment = 0x6375, kAes = 0x9901;
    if (id == kZip64 || id == kUtf8Name || id == kUtf8Comment || id == kAes || fields.size() - 4 < length) {
      return false;
    }
    fields.remove_prefix(4 + length);
  }
  return true;
}

std::string describe(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// libzip's view of the archive, or why it has none.
std::expected<zip_t*, std::string> open_with_library(std::string_view bytes) {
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
  return archive;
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
  return std::min(size, stored ? compressed : deflate_bound(compressed));
}

// Whether two entry names are the same, "\\" counting as "/", and ignoring
// ASCII case if `folded`.
bool same_name(std::string_view a, std::string_view b, bool folded) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i];
    char y = b[i] == '\\' ? '/' : b[i];
    if (folded) {
      x = base::ascii_lower(x);
      y = base::ascii_lower(y);
    }
    if (x != y) return false;
  }
  return true;
}

std::string with_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A decompressor with the small entries it inflated last. Entries such as
// a package's relationships recur byte for byte in every document one
// program writes, and for a part of a few hundred bytes building the
// decoding tables costs more than the inflating; an entry whose compressed
// bytes, size and CRC are those of a recent one gets that one's content.
// Sixteen are kept, so that the small parts of a few producers' documents
// met in turn all stay: with them, reading documents LibreOffice or pandoc
// wrote takes a quarter fewer instructions, a mix of three producers 6%
// fewer. Four kept nothing of LibreOffice's six small parts read in turn.
//
// Inflaters are kept for the next archive, as making a decompressor clears
// tables of some 10 KB, a good part of inflating a small document. The pool
// is never destroyed, as a thread may still be reading at exit; nor is
// anything in it thread-local, since the mingw-w64 runtime can free such
// storage before its destructors run.
class Inflater {
 public:
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { libdeflate_free_decompressor(decompressor_); }

  static Inflater* take() {
    Pool& pool = shared_pool();
    {
      const std::lock_guard lock(pool.mutex);
      if (!pool.idle.empty()) {
        Inflater* const inflater = pool.idle.back();
        pool.idle.pop_back();
        return inflater;
      }
    }
    return new Inflater;
  }

  // Keeps as many as were ever in use at once; one that finds no room is
  // freed.
  static void give_back(Inflater* inflater) noexcept {
    Pool& pool = shared_pool();
    const std::lock_guard lock(pool.mutex);
    try {
      pool.idle.push_back(inflater);
    } catch (const std::bad_alloc&) {
      delete inflater;
    }
  }

  libdeflate_decompressor* decompressor() const { return decompressor_; }

  const std::string* recent(std::string_view compressed, std::uint64_t size, std::uint32_t crc) const {
    for (const Recent& entry : recent_) {
      // A slot never filled holds no compressed bytes, which no entry
      // inflated has.
      if (!entry.compressed.empty() && entry.crc == crc && entry.content.size() == size &&
          entry.compressed == compressed) {
        return &entry.content;
      }
    }
    return nullptr;
  }

  void remember(std::string_view compressed, std::uint32_t crc, const std::string& content) {
    if (compressed.size() > kMaxRecentCompressed || content.size() > kMaxRecentSize) return;
    Recent& entry = recent_[next_];
    next_ = (next_ + 1) % recent_.size();
    entry.compressed.assign(compressed);
    entry.crc = crc;
    entry.content = content;
  }

 private:
  struct Pool {
    std::mutex mutex;
    std::vector<Inflater*> idle;
  };
  static Pool& shared_pool() {
    static Pool* const pool = new Pool;
    return *pool;
  }

  Inflater() : decompressor_(libdeflate_alloc_decompressor()) {
    if (decompressor_ == nullptr) throw std::bad_alloc();
  }

  static constexpr std::size_t kMaxRecentCompressed = 2048;
  static constexpr std::size_t kMaxRecentSize = 16 * 1024;
  struct Recent {
    std::string compressed;
    std::uint32_t crc = 0;
    std::string content;
  };

  libdeflate_decompressor* const decompressor_;
  std::array<Recent, 16> recent_;
  std::size_t next_ = 0;
};

struct ReturnInflater {
  void operator()(Inflater* inflater) const noexcept { Inflater::give_back(inflater); }
};

struct Discard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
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


// The entries of an archive plain enough to read without libzip, listed as
// libzip would list them; nothing for any other archive, which libzip then
// opens. Plain means: one end record, at the very end and without a
// comment, on one disk, with no Zip64 locator before it; a central
// directory that fills exactly the bytes up to it; and entries stored or
// deflated, unencrypted, with printable ASCII names, no comment and no
// extra field that libzip reads for itself (Zip64 sizes, UTF-8 names or
// comments, AES). Those are the archives on which libzip's own checks all
// pass and its candidate for the end record is unique. The documents that
// LibreOffice, pandoc and Python's zipfile write are such archives.
std::optional<std::vector<Entry>> list_plain(std::string_view bytes) {
  if (bytes.size() < kEndSize) return std::nullopt;
  const std::size_t end = bytes.size() - kEndSize;
  const std::size_t search_from = bytes.size() > kEndSearch ? bytes.size() - kEndSearch : 0;
  if (bytes.substr(end, 4) != kEndMagic ||
      bytes.substr(search_from, end - search_from + 3).find(kEndMagic) != std::string_view::npos) {
    return std::nullopt;
  }
  if (end >= kLocatorSize && bytes.substr(end - kLocatorSize, 4) == kZip64LocatorMagic) return std::nullopt;
  const std::uint32_t disks = le32(bytes, end + 4);
  const std::uint16_t on_this_disk = le16(bytes, end + 8);
  const std::uint16_t count = le16(bytes, end + 10);
  const std::uint32_t directory_size = le32(bytes, end + 12);
  const std::uint32_t directory = le32(bytes, end + 16);
  if (disks != 0 || on_this_disk != count || count == 0xFFFF || le16(bytes, end + 20) != 0 ||
      directory_size == 0xFFFFFFFF || directory == 0xFFFFFFFF ||
      std::uint64_t{directory} + directory_size != end) {
    return std::nullopt;
  }

  std::vector<Entry> entries;
  entries.reserve(count);
  std::size_t at = directory;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (end - at < kCentralSize || bytes.substr(at, 4) != kCentralMagic) return std::nullopt;
    const std::uint16_t flags = le16(bytes, at + 8);
    const std::uint16_t method = le16(bytes, at + 10);
    const std::size_t name_length = le16(bytes, at + 28);
    const std::size_t extra_length = le16(bytes, at + 30);
    const std::size_t comment_length = le16(bytes, at + 32);
    if ((flags & kEncrypted) != 0 || (method != kStored && method != kDeflated) || name_length == 0 ||
        comment_length != 0 || end - at - kCentralSize < name_length + extra_length) {
      return std::nullopt;
    }
    Entry entry{bytes.substr(at + kCentralSize, name_length), le32(bytes, at + 16), le32(bytes, at + 20),
                le32(bytes, at + 24),                         le32(bytes, at + 42), method};
    if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.local_header == 0xFFFFFFFF ||
        !std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }) ||
        !plain_extra_fields(bytes.substr(at + kCentralSize + name_length, extra_length))) {
      return std::nullopt;
    }
    entries.push_back(entry);
    at += kCentralSize + name_length + extra_length;
  }
  if (at != end) return std::nullopt;
  return entries;
}

}  // namespace

struct ZipArchive::State {
  State(std::string_view bytes, ZipReading reading, std::unique_ptr<zip_t, Discard> archive)
      : bytes_(bytes), reading_(reading), archive_(std::move(archive)) {
    index_names();
  }
  State(std::string_view bytes, std::vector<Entry> entries)
      : bytes_(bytes), reading_(ZipReading::directory_first), listed_(std::move(entries)) {
    index_names();
  }

  void index_names();
  std::uint64_t entry_count() const;
  std::optional<std::string_view> name_at(std::uint64_t index) const;
  std::optional<std::uint64_t> locate(std::string_view name) const;
  std::expected<zip_t*, std::string> library() const;
  std::expected<std::string, ZipReadError> read_entry(std::uint64_t index, std::string_view name, bool respell,
                                                      std::uint64_t max_size) const;
  std::optional<std::string> read_listed(const Entry& entry) const;
  std::optional<std::string> read_whole_deflated(std::uint64_t index, std::uint64_t compressed_size,
                                                 std::uint64_t size, std::uint32_t crc) const;
  std::optional<std::string> inflate_whole(std::string_view compressed, std::uint64_t size, std::uint32_t crc) const;

  std::string_view bytes_;
  ZipReading reading_;
  // Listed: the entries were read from the central directory directly, and
  // libzip is opened only if an entry needs it.
  std::optional<std::vector<Entry>> listed_;
  mutable std::unique_ptr<zip_t, Discard> archive_;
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

// Inflates a whole deflated entry in one call into a buffer of its declared
// size and checks it against its declared CRC. Word documents are many
// small entries, where zlib's stream set-up, its window and libzip's
// buffering cost more than the inflating. Anything unexpected (a damaged
// stream, a size or CRC that does not match) gives nothing, and the entry is
// read again the general way, which says what is wrong with it.
std::optional<std::string> ZipArchive::State::inflate_whole(std::string_view compressed, std::uint64_t size,
                                                     std::uint32_t crc) const {
  if (!inflater_) inflater_.reset(Inflater::take());
  if (const std::string* recent = inflater_->recent(compressed, size, crc)) return *recent;
  std::string content;
  bool inflated = false;
  // Room past the declared size lets libdeflate's fast loop, which stops
  // that far short of the buffer's end, run over all of a small entry;
  // an entry longer than declared still fails the size check.
  const std::size_t room = static_cast<std::size_t>(size) + kInflateSlack;
  content.resize_and_overwrite(room, [&](char* into, std::size_t) noexcept {
    std::size_t written = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(inflater_->decompressor(), compressed.data(), compressed.size(), into, room,
                                      &written);
    inflated = result == LIBDEFLATE_SUCCESS && written == size && libdeflate_crc32(0, into, written) == crc;
    return inflated ? written : 0;
  });
  if (!inflated) return std::nullopt;
  inflater_->remember(compressed, crc, content);
  return content;
}

// The same for an entry whose compressed bytes come through libzip.
std::optional<std::string> ZipArchive::State::read_whole_deflated(std::uint64_t index, std::uint64_t compressed_size,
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
  return inflate_whole(compressed, size, crc);
}

// A listed entry read straight from the archive's bytes, when it is stored or
// deflated as its headers say; nothing otherwise. The data starts after the
// local header's name and extra field, whose lengths are taken from the
// local header itself, as libzip takes them.
std::optional<std::string> ZipArchive::State::read_listed(const Entry& entry) const {
  const std::uint64_t local = entry.local_header;
  if (local + kLocalSize > bytes_.size()) return std::nullopt;
  const std::uint64_t data = local + kLocalSize + le16(bytes_, local + 26) + le16(bytes_, local + 28);
  if (data + entry.compressed_size > bytes_.size()) return std::nullopt;
  const std::string_view compressed = bytes_.substr(data, entry.compressed_size);
  if (entry.method == kDeflated) {
    if (entry.size > deflate_bound(entry.compressed_size)) return std::nullopt;
    return inflate_whole(compressed, entry.size, entry.crc);
  }
  if (entry.size != entry.compressed_size ||
      libdeflate_crc32(0, compressed.data(), compressed.size()) != entry.crc) {
    return std::nullopt;
  }
  return std::string(compressed);
}

void ZipArchive::State::index_names() {
  const std::uint64_t count = entry_count();
  if (count <= kListedLookup) return;
  exact_.reserve(static_cast<std::size_t>(count));
  folded_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t index = 0; index < count; ++index) {
    // Stays valid while the archive is open and unchanged, as it stays.
    const std::optional<std::string_view> name = name_at(index);
    if (!name) continue;
    std::string_view key = *name;
    if (key.find('\\') != std::string_view::npos) key = respelled_.emplace_front(with_slashes(std::string(key)));
    exact_.try_emplace(key, index);
    if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      key = respelled_.emplace_front(base::ascii_lower(key));
    }
    folded_.try_emplace(key, index);
  }
}

std::uint64_t ZipArchive::State::entry_count() const {
  if (listed_) return listed_->size();
  return static_cast<std::uint64_t>(zip_get_num_entries(archive_.get(), 0));
}

std::optional<std::string_view> ZipArchive::State::name_at(std::uint64_t index) const {
  if (listed_) {
    if (index >= listed_->size()) return std::nullopt;
    return (*listed_)[index].name;
  }
  const char* name = zip_get_name(archive_.get(), index, 0);
  if (name == nullptr) return std::nullopt;
  return std::string_view(name);
}

std::expected<zip_t*, std::string> ZipArchive::State::library() const {
  if (!archive_) {
    auto opened = open_with_library(bytes_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    archive_.reset(*opened);
  }
  return archive_.get();
}

std::optional<std::uint64_t> ZipArchive::State::locate(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::uint64_t count = entry_count();
  if (count <= kListedLookup) {
    for (const bool ignore_case : {false, true}) {
      for (std::uint64_t index = 0; index < count; ++index) {
        if (const auto entry = name_at(index); entry && same_name(*entry, name, ignore_case)) return index;
      }
    }
    return std::nullopt;
  }
  std::string key = with_slashes(std::string(name));
  if (const auto found = exact_.find(key); found != exact_.end()) return found->second;
  for (char& c : key) c = base::ascii_lower(c);
  if (const auto found = folded_.find(key); found != folded_.end()) return found->second;
  return std::nullopt;
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes, ZipReading reading) {
  if (bytes.empty()) return std::unexpected(std::string("不是有效的 ZIP 文件: 文件为空"));
  if (reading == ZipReading::directory_first) {
    if (auto entries = list_plain(bytes)) return ZipArchive(std::make_unique<State>(bytes, std::move(*entries)));
  }
  auto archive = open_with_library(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // Owned at once, so that a failure to allocate the state frees it.
  std::unique_ptr<zip_t, Discard> owned(*archive);
  return ZipArchive(std::make_unique<State>(bytes, reading, std::move(owned)));
}

std::uint64_t ZipArchive::entry_count() const { return state_->entry_count(); }

bool ZipArchive::listed_directly() const { return state_->listed_.has_value(); }

std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const { return state_->locate(name); }

std::expected<std::string, ZipReadError> ZipArchive::read(std::string_view name, std::uint64_t max_size) const {
  const auto index = locate(name);
  if (!index) return std::unexpected(ZipReadError{ZipReadError::Kind::missing, "缺少部件: " + std::string(name)});
  return state_->read_entry(*index, name, false, max_size);
}

std::expected<std::string, ZipReadError> ZipArchive::read_at(std::uint64_t index, std::uint64_t max_size) const {
  const std::optional<std::string_view> name = state_->name_at(index);
  if (!name) {
    return std::unexpected(ZipReadError{ZipReadError::Kind::missing, "缺少部件: #" + std::to_string(index)});
  }
  return state_->read_entry(index, *name, true, max_size);
}

std::expected<std::string, ZipReadError> ZipArchive::State::read_entry(std::uint64_t index, std::string_view name,
                                                                bool respell, std::uint64_t max_size) const {
  // Spelt out only for a message.
  const auto entry = [&] { return respell ? with_slashes(std::string(name)) : std::string(name); };
  const auto too_large = [&] {
    return std::unexpected(ZipReadError{
        ZipReadError::Kind::too_large,
        "部件 " + entry() + " 解压后超过 " + size_text(max_size)});
  };
  const auto damaged = [&](zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
      return std::unexpected(ZipReadError{ZipReadError::Kind::damaged, "部件 " + entry() + " 已加密"});
    }
    return std::unexpected(ZipReadError{ZipReadError::Kind::damaged,
                                        "部件 " + entry() + " 已损坏: " + zip_error_strerror(error)});
  };

  if (listed_) {
    const Entry& listed = (*listed_)[index];
    if (listed.size > max_size) return too_large();
    if (std::optional<std::string> content = read_listed(listed)) return std::move(*content);
  }
  const auto library = this->library();
  if (!library) {
    return std::unexpected(ZipReadError{ZipReadError::Kind::damaged, "部件 " + entry() + " 已损坏: " + library.error()});
  }
  zip_t* archive = *library;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return damaged(zip_get_error(archive));
  }
  // An honest header saves the inflating; a dishonest one is caught below.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > max_size) return too_large();

  // The reference reading leaves the inflating to libzip too, so that it
  // shares nothing with the fast ways it checks.
  constexpr zip_uint64_t kDeflatedPlain = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                                          ZIP_STAT_ENCRYPTION_METHOD;
  if (reading_ == ZipReading::directory_first && (stat.valid & kDeflatedPlain) == kDeflatedPlain &&
      stat.comp_method == ZIP_CM_DEFLATE &&
      stat.encryption_method == ZIP_EM_NONE && stat.comp_size <= bytes_.size() &&
      first_allocation(stat, bytes_.size(), max_size) == stat.size) {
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
  inflate_into(first_allocation(stat, bytes_.size(), max_size), nullptr);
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

}  // namespace tarnel::reader
