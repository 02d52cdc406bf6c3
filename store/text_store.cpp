// The store's file holds a table of folders, one of files by folder and
// name, and one of chunks: the texts of files read one after another, about
// a megabyte of them at a time, compressed together. Readers each take a
// connection of their own from a pool, read a folder's entries at once and
// share the chunks they unpack; WAL mode lets them read while the writer, or
// another instance, writes.
#include "store/text_store.h"

#include <sqlite3.h>
#include <zstd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <list>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/sqlite_statement.h"
#include "store/store_edits.h"

namespace tarnel::store {
namespace {

// "TRNL": marks the file as this program's.
constexpr int kApplicationId = 0x54524E4C;
// The layout of the tables; another one is made anew.
constexpr int kLayout = 2;
// zstd's default: written at some 100 MB/s on the writer thread, read back
// at several hundred.
constexpr int kCompressionLevel = 3;
// Texts are packed into chunks of this many bytes before compression. Small
// files' texts share one: on the many-small-files corpus each text alone
// compresses to 0.59 of its size, chunks of 1 MB to 0.42, of 2 MB to 0.40,
// of 4 MB to 0.38. A text larger than this has chunks of its own, so no
// buffer grows with a file.
constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
// Chunks kept unpacked for the reading threads, which work on neighbouring
// files.
constexpr std::size_t kCachedChunks = 4;
// An entry's last use is written when it is older than this, so that a
// repeat pass on the same day writes nothing for the files it took.
constexpr std::int64_t kUseGranularitySeconds = 24 * 60 * 60;
// No text in the store is believed to be larger than this.
constexpr std::uint64_t kLargestText = std::uint64_t{1} << 31;

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr std::string_view kSeparators = "\\/";
#else
constexpr char kSeparator = '/';
constexpr std::string_view kSeparators = "/";
#endif

// A folder's path ends with its separator; its number, which its files
// carry, is the count in facts 'folders' when it was made. A file's entry
// is its folder and its name. A chunk's `live` is the bytes of it that
// entries still point at: at zero it goes. A text longer than a chunk
// begins at the start of one and goes on into the chunks that follow it by
// number.
constexpr const char* kSchema = R"sql(
CREATE TABLE folders(
  path BLOB PRIMARY KEY NOT NULL,
  id INTEGER NOT NULL,
  used INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE files(
  folder INTEGER NOT NULL,
  name BLOB NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  changed INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  checksum INTEGER NOT NULL,
  chunk INTEGER NOT NULL,
  offset INTEGER NOT NULL,
  length INTEGER NOT NULL,
  PRIMARY KEY(folder, name)) WITHOUT ROWID;
CREATE TABLE chunks(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text_size INTEGER NOT NULL,
  live INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE TABLE facts(name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);
)sql";

std::string reason(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "缓存正被另一个程序占用";
    case SQLITE_FULL:
      return "磁盘已满";
    case SQLITE_IOERR:
      // A write refused for want of room comes back so when the system said
      // "file too large" rather than "no space".
      if (code == SQLITE_IOERR_WRITE) return "无法写入缓存，磁盘可能已满";
      return std::string("缓存出错: ") + sqlite3_errstr(code);
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "缓存文件夹不可写";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "缓存文件已损坏";
    default:
      return std::string("缓存出错: ") + sqlite3_errstr(code);
  }
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint64_t checksum(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Opens a connection to `file` for one thread at a time.
std::expected<sqlite3*, int> connect(const std::filesystem::path& file, int busy_milliseconds) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(utf8(file).c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close_v2(db);
    return std::unexpected(code);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_milliseconds);
  return db;
}

// The store's files readable and writable by their user alone. SQLite gives
// its journal files the mode of the main file, so the main file is made
// first, with that mode.
bool make_private(const std::filesystem::path& folder, const std::filesystem::path& file) {
#ifdef _WIN32
  // The per-user profile folder is the user's alone already.
  (void)folder;
  (void)file;
  return true;
#else
  if (::chmod(folder.c_str(), 0700) != 0) return false;
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  const bool changed = ::fchmod(descriptor, 0600) == 0;
  ::close(descriptor);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path journal = file;
    journal += suffix;
    ::chmod(journal.c_str(), 0600);
  }
  return changed;
#endif
}

void remove_store_files(const std::filesystem::path& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path part = file;
    part += suffix;
    std::filesystem::remove(part, ignored);
  }
}

constexpr const char* kEmpty = "DELETE FROM files; DELETE FROM chunks; DELETE FROM folders";

// Brings the file to this layout and `stamp`: a new file gets the tables, a
// file of another layout loses its tables and gets these, a file of another
// stamp loses its entries.
int prepare(sqlite3* db, std::uint32_t stamp) {
  // Space freed by dropped entries goes back to the system. Large pages: a
  // chunk is read in a few dozen reads rather than hundreds, which on the
  // many-small-files corpus takes a fifth off a repeat pass. Both settings
  // take effect only on a new file.
  execute(db, "PRAGMA page_size=65536");
  execute(db, "PRAGMA auto_vacuum=INCREMENTAL");
  {
    // Another journal mode is kept only by a connection that holds the file.
    Statement journal(db, "PRAGMA journal_mode=WAL");
    if (journal.prepared() != SQLITE_OK) return journal.prepared();
    if (const int code = journal.step(); code != SQLITE_ROW) return code;
    if (journal.blob(0) != "wal") return SQLITE_BUSY;
  }
  if (const int code = execute(db, "PRAGMA synchronous=NORMAL"); code != SQLITE_OK) return code;
  // The journal is cut back after a pass's writing rather than left at its
  // largest.
  execute(db, "PRAGMA journal_size_limit=8388608");

  if (const int code = execute(db, "BEGIN IMMEDIATE"); code != SQLITE_OK) return code;
  const auto fail = [db](int code) {
    execute(db, "ROLLBACK");
    return code;
  };
  const auto application = single_integer(db, "PRAGMA application_id");
  const auto layout = single_integer(db, "PRAGMA user_version");
  const auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema");
  if (!application) return fail(application.error());
  if (!layout) return fail(layout.error());
  if (!tables) return fail(tables.error());
  if (*application != kApplicationId || *layout != kLayout) {
    if (*tables != 0) {
      std::vector<std::string> drops;
      Statement names(db, "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%'");
      while (names.step() == SQLITE_ROW) drops.emplace_back(names.blob(0));
      for (const std::string& name : drops) {
        std::string drop = "DROP TABLE \"";
        for (char c : name) drop += c == '"' ? std::string("\"\"") : std::string(1, c);
        drop += '"';
        if (const int code = execute(db, drop.c_str()); code != SQLITE_OK) return fail(code);
      }
    }
    if (const int code = execute(db, kSchema); code != SQLITE_OK) return fail(code);
    const std::string marks = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kLayout);
    if (const int code = execute(db, marks.c_str()); code != SQLITE_OK) return fail(code);
  }
  const auto kept_stamp = single_integer(db, "SELECT value FROM facts WHERE name='reading_stamp'");
  if (!kept_stamp) return fail(kept_stamp.error());
  if (*kept_stamp != stamp) {
    if (const int code = execute(db, kEmpty); code != SQLITE_OK) return fail(code);
    Statement set(db, "INSERT OR REPLACE INTO facts(name, value) VALUES('reading_stamp', ?1)");
    set.bind(1, std::int64_t{stamp});
    if (const int code = set.run(); code != SQLITE_DONE) return fail(code);
  }
  if (const int code = execute(db, "COMMIT"); code != SQLITE_OK) return fail(code);
  return SQLITE_OK;
}

// A path's folder, with its separator, and its name.
std::pair<std::string_view, std::string_view> split_path(std::string_view path) {
  const std::size_t at = path.find_last_of(kSeparators);
  if (at == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

// One file's entry as a reader holds it; its name lies among the folder's
// names.
struct Entry {
  std::size_t name_at = 0;
  std::size_t name_size = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::uint64_t checksum = 0;
  std::int64_t chunk = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Folders read lately.
constexpr std::size_t kRecentFolders = 4;

constexpr const char* kFolderEntries =
    "SELECT f.name, f.size, f.modified, f.changed, f.device, f.inode, f.checksum, f.chunk, f.offset, f.length "
    "FROM folders d JOIN files f ON f.folder = d.id WHERE d.path = ?1 ORDER BY f.name";
constexpr const char* kChunk = "SELECT text_size, length(data) FROM chunks WHERE id = ?1";
constexpr const char* kStoredBytes =
    "SELECT (SELECT total(length(data)) FROM chunks) + (SELECT total(length(name)) FROM files) + "
    "(SELECT total(length(path)) FROM folders)";

}  // namespace

// A folder's entries as read at one moment, shared by the reading threads:
// both work in the folder the walk is in.
struct TextStore::Folder {
  std::string names;
  std::vector<Entry> list;  // by name

  const Entry* find(std::string_view name) const {
    const auto name_of = [this](const Entry& entry) {
      return std::string_view(names.data() + entry.name_at, entry.name_size);
    };
    const auto found = std::ranges::lower_bound(list, name, {}, name_of);
    if (found == list.end() || name_of(*found) != name) return nullptr;
    return &*found;
  }
};

// A reader's connection with its queries, used by one thread at a time, and
// the entries of the folder it looked up last: the walk meets a folder's
// files one after another.
struct TextStore::Reader {
  // Closes the connection after the statements below are finalized.
  struct Connection {
    sqlite3* db;
    ~Connection() { sqlite3_close_v2(db); }
  };
  explicit Reader(sqlite3* db)
      : connection{db}, entries(db, kFolderEntries), chunk(db, kChunk), unpacker(ZSTD_createDCtx(), ZSTD_freeDCtx) {}

  int prepared() const { return entries.prepared() != SQLITE_OK ? entries.prepared() : chunk.prepared(); }

  // Reads the entries of the folder `path` into `folder`.
  int load(std::string_view path, Folder& folder) {
    entries.bind(1, path);
    int code = SQLITE_ROW;
    while ((code = entries.step()) == SQLITE_ROW) {
      const std::string_view name = entries.blob(0);
      folder.list.push_back({folder.names.size(), name.size(), entries.integer(1), entries.integer(2),
                             entries.integer(3), entries.integer(4), entries.integer(5),
                             static_cast<std::uint64_t>(entries.integer(6)), entries.integer(7), entries.integer(8),
                             entries.integer(9)});
      folder.names.append(name);
    }
    entries.reset();
    return code;
  }

  Connection connection;
  Statement entries;
  Statement chunk;
  // One context for every chunk this reader unpacks, rather than one made
  // and freed per chunk.
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> unpacker;
  std::string packed;  // the chunk being unpacked

  std::thread::id user;  // the thread that took it last
};

// The folders read lately: their paths, the generation they were read at,
// and their entries once read. Newest first.
struct TextStore::Folders {
  std::mutex mutex;
  std::list<std::tuple<std::string, std::uint64_t, std::shared_future<std::shared_ptr<const Folder>>>> recent;
};

std::shared_ptr<const TextStore::Folder> TextStore::folder_entries(Reader& reader, std::string_view path, std::uint64_t now) {
  std::promise<std::shared_ptr<const Folder>> promise;
  std::shared_future<std::shared_ptr<const Folder>> ready;
  {
    const std::lock_guard lock(folders_->mutex);
    auto& recent = folders_->recent;
    const auto found = std::ranges::find_if(
        recent, [&](const auto& folder) { return std::get<0>(folder) == path && std::get<1>(folder) == now; });
    if (found != recent.end()) {
      recent.splice(recent.begin(), recent, found);
      ready = std::get<2>(*found);
    } else {
      recent.emplace_front(std::string(path), now, promise.get_future().share());
      if (recent.size() > kRecentFolders) recent.pop_back();
    }
  }
  if (ready.valid()) return ready.get();

  std::shared_ptr<Folder> folder;
  try {
    folder = std::make_shared<Folder>();
    if (const int code = reader.load(path, *folder); is_error(code)) {
      // A lookup that must wait is simply a miss; anything else ends the
      // store's use for this run.
      if (!is_busy(code)) fail(code);
      folder = nullptr;
    }
  } catch (const std::bad_alloc&) {
    folder = nullptr;
  }
  promise.set_value(folder);
  if (!folder) {
    const std::lock_guard lock(folders_->mutex);
    std::erase_if(folders_->recent,
                  [&](const auto& other) { return std::get<0>(other) == path && std::get<1>(other) == now; });
  }
  return folder;
}

std::expected<std::unique_ptr<TextStore>, std::string> TextStore::open(const std::filesystem::path& folder,
                                                                       const StoreOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path file = folder / kStoreFileName;
  if (error || !make_private(folder, file)) return std::unexpected(std::string("缓存文件夹不可写"));
  // A damaged file is removed and made anew, once.
  for (int attempt = 0;; ++attempt) {
    auto db = connect(file, 3000);
    int code = db ? prepare(*db, options.reading_stamp) : db.error();
    if (code == SQLITE_OK) return std::unique_ptr<TextStore>(new TextStore(file, options, *db));
    if (db) sqlite3_close_v2(*db);
    if (!is_damage(code) || attempt > 0) return std::unexpected(reason(code));
    remove_store_files(file);
    if (!make_private(folder, file)) return std::unexpected(std::string("缓存文件夹不可写"));
  }
}

TextStore::TextStore(std::filesystem::path file, const StoreOptions& options, sqlite3* writer)
    : file_(std::move(file)),
      options_(options),
      chunks_(kCachedChunks),
      folders_(std::make_unique<Folders>()),
      writer_db_(writer) {
  writer_ = std::jthread([this] { run_writer(); });
}

TextStore::~TextStore() {
  {
    const std::lock_guard lock(jobs_mutex_);
    closing_ = true;
  }
  jobs_ready_.notify_all();
  writer_.join();
  readers_.clear();
  sqlite3_close_v2(writer_db_);
  if (damaged_) remove_store_files(file_);
}

void TextStore::fail(int code) {
  const std::lock_guard lock(fault_mutex_);
  if (is_damage(code)) damaged_ = true;
  if (failed_.exchange(true)) return;
  fault_ = reason(code);
}

std::optional<std::string> TextStore::fault() const {
  if (!failed_.load()) return std::nullopt;
  const std::lock_guard lock(fault_mutex_);
  return fault_;
}

std::unique_ptr<TextStore::Reader> TextStore::take_reader() {
  {
    const std::lock_guard lock(readers_mutex_);
    // The one this thread used last, whose folder is likely the one this
    // thread is in; else the one used longest ago.
    const auto mine = std::ranges::find(readers_, std::this_thread::get_id(), [](const auto& reader) { return reader->user; });
    const auto pick = mine != readers_.end() ? mine : readers_.begin();
    if (pick != readers_.end()) {
      std::unique_ptr<Reader> reader = std::move(*pick);
      readers_.erase(pick);
      reader->user = std::this_thread::get_id();
      return reader;
    }
  }
  // A lookup waits a moment for a checkpoint at most: reading the file is
  // always the way out.
  auto db = connect(file_, 200);
  if (!db) {
    fail(db.error());
    return nullptr;
  }
  auto reader = std::make_unique<Reader>(*db);
  reader->user = std::this_thread::get_id();
  if (reader->prepared() != SQLITE_OK) {
    fail(reader->prepared());
    return nullptr;
  }
  if (!reader->unpacker) return nullptr;
  return reader;
}

void TextStore::give_back_reader(std::unique_ptr<Reader> reader) {
  const std::lock_guard lock(readers_mutex_);
  readers_.push_back(std::move(reader));
}

std::optional<std::string> TextStore::find(const std::string& path, const index::FileStamp& stamp) {
  if (failed_.load(std::memory_order_relaxed) || !index::keepable(stamp)) return std::nullopt;
  std::unique_ptr<Reader> reader = take_reader();
  if (!reader) return std::nullopt;
  const auto [folder, name] = split_path(path);
  const std::shared_ptr<const Folder> entries = folder_entries(*reader, folder, generation_.load());
  const Entry* entry = entries ? entries->find(name) : nullptr;
  if (entry == nullptr || entry->size != as_column(stamp.size) || entry->modified != stamp.modified ||
      entry->changed != stamp.changed || entry->device != as_column(stamp.device) ||
      entry->inode != as_column(stamp.inode)) {
    give_back_reader(std::move(reader));
    return std::nullopt;
  }
  const Entry found = *entry;
  std::optional<std::string> text;
  bool damaged = found.length < 0 || static_cast<std::uint64_t>(found.length) > kLargestText || found.offset < 0;
  if (!damaged) {
    try {
      std::string unpacked;
      Copy copied = Copy::unavailable;
      // The size asked for, not the one the callback is given: GCC 12's
      // library hands it the new capacity when the string grows.
      const auto size = static_cast<std::size_t>(found.length);
      unpacked.resize_and_overwrite(size, [&](char* room, std::size_t) {
        copied = copy_text(*reader, found.chunk, static_cast<std::uint64_t>(found.offset), size, room);
        return copied == Copy::done ? size : 0;
      });
      if (copied == Copy::done && checksum(unpacked) == found.checksum) {
        text = std::move(unpacked);
      } else {
        damaged = copied != Copy::unavailable;
      }
    } catch (const std::bad_alloc&) {
      // too large to hold now, not wrong
    }
  }
  give_back_reader(std::move(reader));
  if (damaged) drop_entry(path, found.chunk);
  return text;
}

TextStore::Copy TextStore::copy_text(Reader& reader, std::int64_t chunk, std::uint64_t offset, std::uint64_t length,
                                     char* room) {
  if (length == 0) return Copy::done;
  // The chunk's text size and compressed bytes. These are read into the
  // reader's own buffer: SQLite would read them into memory of its own, new
  // for each chunk, and new memory is what costs most on some systems.
  Statement& query = reader.chunk;
  const auto fetch = [&](std::int64_t id) -> std::optional<std::pair<std::uint64_t, std::string_view>> {
    query.bind(1, id);
    int code = query.step();
    const std::int64_t size = code == SQLITE_ROW ? query.integer(0) : 0;
    const std::int64_t packed_size = code == SQLITE_ROW ? query.integer(1) : 0;
    query.reset();
    if (code != SQLITE_ROW) {
      if (is_error(code) && !is_busy(code)) fail(code);
      return std::nullopt;
    }
    if (size <= 0 || packed_size <= 0 || static_cast<std::uint64_t>(packed_size) > ZSTD_compressBound(kChunkBytes)) {
      return std::pair(std::uint64_t{0}, std::string_view());  // damaged
    }
    sqlite3_blob* blob = nullptr;
    code = sqlite3_blob_open(reader.connection.db, "main", "chunks", "data", id, 0, &blob);
    if (code == SQLITE_OK) {
      reader.packed.resize(static_cast<std::size_t>(packed_size));
      code = sqlite3_blob_read(blob, reader.packed.data(), static_cast<int>(packed_size), 0);
    }
    sqlite3_blob_close(blob);
    if (code != SQLITE_OK) {
      // Gone since its size was read, or another instance is writing it.
      if (is_damage(code)) fail(code);
      return std::nullopt;
    }
    return std::pair(static_cast<std::uint64_t>(size), std::string_view(reader.packed));
  };
  const auto unpack_into = [&](std::string_view packed, std::uint64_t size, char* into) {
    if (ZSTD_getFrameContentSize(packed.data(), packed.size()) != size) return false;
    const std::size_t got = ZSTD_decompressDCtx(reader.unpacker.get(), into, size, packed.data(), packed.size());
    return !ZSTD_isError(got) && got == size;
  };

  if (length > kChunkBytes) {
    // A text of chunks of its own, unpacked straight into its place.
    if (offset != 0) return Copy::damaged;
    for (std::uint64_t at = 0; at < length; ++chunk) {
      const auto row = fetch(chunk);
      if (!row) return Copy::unavailable;
      const auto [size, packed] = *row;
      const bool unpacked = size != 0 && size <= length - at && unpack_into(packed, size, room + at);
      if (!unpacked) return Copy::damaged;
      at += size;
    }
    return Copy::done;
  }

  bool damaged = false;
  const ChunkCache::Text text = chunks_.get(chunk, [&](std::string& room) {
    const auto row = fetch(chunk);
    if (!row) return false;
    const auto [size, packed] = *row;
    bool ok = size <= kChunkBytes;
    if (ok) {
      room.resize_and_overwrite(size, [&](char* into, std::size_t) {
        ok = unpack_into(packed, size, into);
        return ok ? size : 0;
      });
    }
    damaged = !ok;
    return ok;
  });
  if (!text) return damaged ? Copy::damaged : Copy::unavailable;
  if (offset > text->size() || length > text->size() - offset) return Copy::damaged;
  std::memcpy(room, text->data() + offset, length);
  return Copy::done;
}

void TextStore::drop_entry(const std::string& path, std::int64_t chunk) {
  const std::lock_guard lock(jobs_mutex_);
  jobs_.push_back({[this, path, chunk](sqlite3* db) {
    StoreEdits edits(db);
    if (const int code = edits.prepared(); code != SQLITE_OK) return fail(code);
    const auto [folder, name] = split_path(path);
    const auto finish = [&](int code) {
      if (is_error(code) && !is_busy(code)) fail(code);
      execute(db, code == SQLITE_OK ? "COMMIT" : "ROLLBACK");
      generation_.fetch_add(1);
    };
    if (const int code = execute(db, "BEGIN IMMEDIATE"); code != SQLITE_OK) {
      if (!is_busy(code)) fail(code);
      return;
    }
    const auto id = edits.folder(folder, false, 0);
    if (!id) return finish(id.error());
    finish(*id == 0 ? SQLITE_OK : edits.remove(*id, name, chunk));
  }});
  jobs_ready_.notify_one();
}

void TextStore::pass_ended(const std::string& root, index::SharedRecords records,
                           std::vector<index::FreshRead> fresh) {
  // The next pass reads its folders' entries anew.
  generation_.fetch_add(1);
  if (failed_.load(std::memory_order_relaxed)) return;
  {
    const std::lock_guard lock(jobs_mutex_);
    jobs_.push_back({[this, root, records = std::move(records), fresh = std::move(fresh)](sqlite3* db) {
      write_pass(db, root, *records, fresh);
    }});
  }
  jobs_ready_.notify_one();
}

void TextStore::run_writer() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (closing_) {
        jobs_.clear();
        writing_ = false;
        jobs_done_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      writing_ = true;
    }
    if (!failed_.load()) job.work(writer_db_);
    job = {};  // lets go of the pass's records before saying it is done
    {
      const std::lock_guard lock(jobs_mutex_);
      writing_ = false;
    }
    jobs_done_.notify_all();
  }
}

void TextStore::flush() {
  std::unique_lock lock(jobs_mutex_);
  jobs_done_.wait(lock, [this] { return closing_ || (jobs_.empty() && !writing_); });
}

void TextStore::on_writer(std::function<void(sqlite3*)> work) {
  {
    const std::lock_guard lock(jobs_mutex_);
    jobs_.push_back({std::move(work)});
  }
  jobs_ready_.notify_one();
  flush();
}

void TextStore::write_pass(sqlite3* db, const std::string& root, const index::RecordBatch& records,
                           const std::vector<index::FreshRead>& fresh) {
  const std::int64_t now = now_seconds();
  // Another instance writing for longer than the busy timeout: this pass's
  // texts are left for the next one.
  const auto begin = [&] {
    const int code = execute(db, "BEGIN IMMEDIATE");
    if (is_error(code) && !is_busy(code)) fail(code);
    return code == SQLITE_OK;
  };
  const auto commit = [&] {
    const int code = execute(db, "COMMIT");
    generation_.fetch_add(1);
    if (code == SQLITE_OK) return true;
    if (!is_busy(code)) fail(code);
    execute(db, "ROLLBACK");
    return false;
  };
  // The failure is taken before the rollback, which would set the system's
  // error number anew.
  const auto failed_step = [&](int code) {
    if (!is_busy(code)) fail(code);
    execute(db, "ROLLBACK");
  };
  const auto closing = [this] {
    const std::lock_guard lock(jobs_mutex_);
    return closing_;
  };

  StoreEdits edits(db);
  if (const int code = edits.prepared(); code != SQLITE_OK) return fail(code);
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compressor(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!compressor) return;
  std::string packed;
  // The chunk being filled: texts side by side, and the reads they came from
  // with where each begins.
  std::string chunk;
  std::vector<std::pair<const index::FreshRead*, std::uint64_t>> in_chunk;

  const auto folder_of = [&](const index::FreshRead& read, bool make) {
    return edits.folder(split_path(records[read.record].path).first, make, now);
  };
  const auto put = [&](const index::FreshRead& read, std::int64_t at, std::uint64_t offset) {
    const auto folder = folder_of(read, true);
    if (!folder) return folder.error();
    const std::string& text = records[read.record].content;
    return edits.put(*folder, split_path(records[read.record].path).second, read.stamp, checksum(text), at, offset,
                     text.size());
  };
  const auto add_chunk = [&](std::string_view text) -> std::expected<std::int64_t, int> {
    packed.resize(ZSTD_compressBound(text.size()));
    const std::size_t size =
        ZSTD_compressCCtx(compressor.get(), packed.data(), packed.size(), text.data(), text.size(), kCompressionLevel);
    if (ZSTD_isError(size)) return std::unexpected(SQLITE_NOMEM);
    return edits.add_chunk(text.size(), text.size(), std::string_view(packed.data(), size));
  };
  // Writes the chunk being filled and the entries of its texts.
  const auto close_chunk = [&]() -> int {
    if (in_chunk.empty()) return SQLITE_OK;
    const auto at = add_chunk(chunk);
    if (!at) return at.error();
    for (const auto& [read, offset] : in_chunk) {
      if (const int code = put(*read, *at, offset); code != SQLITE_OK) return code;
    }
    in_chunk.clear();
    chunk.clear();
    return SQLITE_OK;
  };

  // Writes the texts of `reads`, and drops the entries of those read with a
  // diagnostic line. A transaction ends with each chunk written: another
  // instance waiting to write, or opening the store, gets its turn between
  // them. False when the writing stopped.
  const auto write_reads = [&](const std::vector<index::FreshRead>& reads) {
    if (closing() || !begin()) return false;
    for (const index::FreshRead& read : reads) {
      const std::string& text = records[read.record].content;
      int code = SQLITE_OK;
      bool chunk_written = false;
      if (!read.clean || !index::keepable(read.stamp)) {
        const auto folder = folder_of(read, false);
        code = !folder ? folder.error()
               : *folder == 0 ? SQLITE_OK
                              : edits.remove(*folder, split_path(records[read.record].path).second);
      } else if (text.empty()) {
        code = put(read, 0, 0);
      } else if (text.size() > kChunkBytes) {
        code = close_chunk();
        std::int64_t first = 0;
        for (std::size_t at = 0; code == SQLITE_OK && at < text.size(); at += kChunkBytes) {
          const auto added = add_chunk(std::string_view(text).substr(at, kChunkBytes));
          if (!added) code = added.error();
          if (at == 0 && added) first = *added;
        }
        if (code == SQLITE_OK) code = put(read, first, 0);
        chunk_written = true;
      } else {
        if (chunk.size() + text.size() > kChunkBytes) {
          code = close_chunk();
          chunk_written = true;
        }
        in_chunk.emplace_back(&read, chunk.size());
        chunk += text;
      }
      if (code != SQLITE_OK) {
        failed_step(code);
        return false;
      }
      if (chunk_written && (!commit() || closing() || !begin())) return false;
    }
    if (const int code = close_chunk(); code != SQLITE_OK) {
      failed_step(code);
      return false;
    }
    return commit();
  };
  if (!write_reads(fresh)) return;

  // Entries below the root whose files the walk did not meet again.
  std::string low = root;
  if (low.empty() || low.back() != kSeparator) low += kSeparator;
  std::string high = low;
  high.back() = static_cast<char>(kSeparator + 1);
  if (closing() || !begin()) return;
  // The records by path.
  std::vector<std::size_t> walked(records.size());
  for (std::size_t i = 0; i < walked.size(); ++i) walked[i] = i;
  const auto path_of = [&records](std::size_t i) { return std::string_view(records[i].path); };
  std::ranges::sort(walked, {}, path_of);
  const auto record_of = [&](std::string_view path) -> std::optional<std::size_t> {
    const auto found = std::ranges::lower_bound(walked, path, {}, path_of);
    if (found == walked.end() || path_of(*found) != path) return std::nullopt;
    return *found;
  };
  std::vector<std::pair<std::int64_t, std::string>> folders;
  {
    Statement under(db, "SELECT id, path FROM folders WHERE path >= ?1 AND path < ?2");
    under.bind(1, low);
    under.bind(2, high);
    int code = SQLITE_ROW;
    while ((code = under.step()) == SQLITE_ROW) folders.emplace_back(under.integer(0), under.blob(1));
    if (is_error(code)) return failed_step(code);
  }
  {
    Statement names(db, "SELECT name FROM files WHERE folder = ?1");
    std::string path;
    std::vector<std::string> gone;
    for (const auto& [id, folder] : folders) {
      gone.clear();
      names.bind(1, id);
      int code = SQLITE_ROW;
      while ((code = names.step()) == SQLITE_ROW) {
        path.assign(folder).append(names.blob(0));
        if (!record_of(path)) gone.emplace_back(names.blob(0));
      }
      names.reset();
      if (is_error(code)) return failed_step(code);
      for (const std::string& name : gone) {
        if (code = edits.remove(id, name); code != SQLITE_OK) return failed_step(code);
      }
    }
  }
  // Folders left without entries go; every one left below the root was met
  // by this walk.
  Statement empty(db,
                  "DELETE FROM folders WHERE path >= ?1 AND path < ?2 AND "
                  "NOT EXISTS (SELECT 1 FROM files WHERE files.folder = folders.id)");
  empty.bind(1, low);
  empty.bind(2, high);
  if (const int code = empty.run(); is_error(code)) return failed_step(code);
  Statement used(db, "UPDATE folders SET used = ?1 WHERE path >= ?2 AND path < ?3 AND used < ?4");
  used.bind(1, now);
  used.bind(2, low);
  used.bind(3, high);
  used.bind(4, now - kUseGranularitySeconds);
  if (const int code = used.run(); is_error(code)) return failed_step(code);
  if (!commit()) return;

  // A chunk less than half in use keeps the room of texts no entry points at
  // any more. Its texts still in use below this root are in this pass's
  // records: they are written anew, and the chunk goes once nothing else
  // points at it.
  const auto sparse = single_integer(db, "SELECT count(*) FROM chunks WHERE live * 2 < text_size");
  if (!sparse) {
    if (!is_busy(sparse.error())) fail(sparse.error());
    return;
  }
  if (*sparse > 0) {
    std::vector<index::FreshRead> moved;
    Statement in_sparse(db,
                        "SELECT d.path, f.name, f.size, f.modified, f.changed, f.device, f.inode, f.checksum "
                        "FROM folders d JOIN files f ON f.folder = d.id JOIN chunks c ON c.id = f.chunk "
                        "WHERE d.path >= ?1 AND d.path < ?2 AND c.live * 2 < c.text_size");
    in_sparse.bind(1, low);
    in_sparse.bind(2, high);
    std::string path;
    int code = SQLITE_ROW;
    while ((code = in_sparse.step()) == SQLITE_ROW) {
      path.assign(in_sparse.blob(0)).append(in_sparse.blob(1));
      // Only a record whose text is the entry's own: another instance may
      // have written the entry anew since this pass took it.
      const auto record = record_of(path);
      if (!record || checksum(records[*record].content) != static_cast<std::uint64_t>(in_sparse.integer(7))) continue;
      index::FileStamp stamp;
      stamp.known = true;
      stamp.size = static_cast<std::uint64_t>(in_sparse.integer(2));
      stamp.modified = in_sparse.integer(3);
      stamp.changed = in_sparse.integer(4);
      stamp.device = static_cast<std::uint64_t>(in_sparse.integer(5));
      stamp.inode = static_cast<std::uint64_t>(in_sparse.integer(6));
      moved.push_back({*record, stamp, true});
    }
    in_sparse.reset();
    if (is_error(code)) {
      if (!is_busy(code)) fail(code);
      return;
    }
    // In the order the pass read them, so that neighbours stay neighbours.
    std::ranges::sort(moved, {}, &index::FreshRead::record);
    if (!write_reads(moved)) return;
  }
  keep_under_cap(db);
}

void TextStore::keep_under_cap(sqlite3* db) {
  const auto total = single_integer(db, kStoredBytes);
  if (!total) {
    if (!is_busy(total.error())) fail(total.error());
    return;
  }
  if (static_cast<std::uint64_t>(*total) > options_.size_cap) {
    // Down to nine tenths of the cap, so that the next pass does not come
    // straight back here.
    const std::uint64_t excess = static_cast<std::uint64_t>(*total) - options_.size_cap / 10 * 9;
    if (execute(db, "BEGIN IMMEDIATE") != SQLITE_OK) return;
    const auto failed = [&](int code) {
      if (!is_busy(code)) fail(code);
      execute(db, "ROLLBACK");
    };
    std::vector<std::pair<std::int64_t, std::string>> oldest;
    {
      Statement by_use(db, "SELECT id, path FROM folders ORDER BY used, path");
      while (by_use.step() == SQLITE_ROW) oldest.emplace_back(by_use.integer(0), by_use.blob(1));
    }
    StoreEdits edits(db);
    Statement names(db, "SELECT name FROM files WHERE folder = ?1");
    Statement drop_folder(db, "DELETE FROM folders WHERE path = ?1");
    std::uint64_t freed = 0;
    std::uint64_t folder_bytes = 0;
    std::vector<std::string> gone;
    for (const auto& [id, path] : oldest) {
      if (freed >= excess) break;
      gone.clear();
      names.bind(1, id);
      while (names.step() == SQLITE_ROW) gone.emplace_back(names.blob(0));
      names.reset();
      for (const std::string& name : gone) {
        if (const int code = edits.remove(id, name); code != SQLITE_OK) return failed(code);
      }
      drop_folder.bind(1, path);
      if (const int code = drop_folder.run(); is_error(code)) return failed(code);
      folder_bytes += path.size();
      freed = edits.freed() + folder_bytes;
    }
    if (const int code = execute(db, "COMMIT"); code != SQLITE_OK) return failed(code);
    generation_.fetch_add(1);
  }
  // Space freed by dropped entries goes back to the system once it is a
  // good part of the file.
  const auto free_pages = single_integer(db, "PRAGMA freelist_count");
  const auto pages = single_integer(db, "PRAGMA page_count");
  if (free_pages && pages && *free_pages * 4 > *pages) execute(db, "PRAGMA incremental_vacuum");
}

std::expected<void, std::string> TextStore::clear() {
  int result = SQLITE_OK;
  on_writer([&result](sqlite3* db) {
    // VACUUM rewrites the file, so no deleted text stays in its free pages;
    // the checkpoint empties the journal that still holds them.
    result = execute(db, kEmpty);
    if (result == SQLITE_OK) result = execute(db, "VACUUM");
    if (result == SQLITE_OK) result = execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  });
  generation_.fetch_add(1);
  if (failed_.load()) return std::unexpected(*fault());
  if (result != SQLITE_OK) return std::unexpected(reason(result));
  return {};
}

TextStore::Size TextStore::size() {
  Size size;
  on_writer([&size](sqlite3* db) {
    const auto entries = single_integer(db, "SELECT count(*) FROM files");
    Statement bytes(db, kStoredBytes);
    if (entries && bytes.step() == SQLITE_ROW) {
      size = {static_cast<std::uint64_t>(*entries), static_cast<std::uint64_t>(sqlite3_column_double(bytes.get(), 0))};
    }
  });
  return size;
}

}  // namespace tarnel::store
