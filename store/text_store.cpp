// The store's file holds one table of texts keyed by path, and the reading
// stamp they were read under. Readers each take a connection of their own
// from a pool, so lookups on several threads never wait on one another; WAL
// mode lets them read while the writer, or another instance, writes.
#include "store/text_store.h"

#include <sqlite3.h>
#include <zstd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnel::store {
namespace {

// "TRNL": marks the file as this program's.
constexpr int kApplicationId = 0x54524E4C;
// The layout of the tables; another one is made anew.
constexpr int kLayout = 1;
// zstd's default: on text a third of the size, written at some 100 MB/s on
// the writer thread, read back at several hundred.
constexpr int kCompressionLevel = 3;
// A transaction while writing a pass ends after this many rows or bytes:
// another instance waiting to write, or opening the store, gets its turn
// between them.
constexpr std::size_t kRowsPerTransaction = 500;
constexpr std::size_t kBytesPerTransaction = std::size_t{4} << 20;
// An entry's last use is written when it is older than this, so that a
// repeat pass on the same day writes nothing for the files it took.
constexpr std::int64_t kUseGranularitySeconds = 24 * 60 * 60;
// No text in the store is believed to be larger than this.
constexpr std::uint64_t kLargestText = std::uint64_t{1} << 31;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

constexpr const char* kSchema = R"sql(
CREATE TABLE texts(
  path BLOB PRIMARY KEY NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  changed INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  checksum INTEGER NOT NULL,
  text_size INTEGER NOT NULL,
  text BLOB NOT NULL,
  used INTEGER NOT NULL);
CREATE INDEX texts_by_use ON texts(used);
CREATE TABLE facts(name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);
)sql";

bool is_error(int code) { return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE; }

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool is_busy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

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

// SQLite keeps 64-bit signed integers; the unsigned stamp fields go in bit
// for bit.
std::int64_t as_column(std::uint64_t value) { return static_cast<std::int64_t>(value); }

std::uint64_t checksum(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

// A prepared statement, finalized with its scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepared() const { return code_; }
  sqlite3_stmt* get() const { return statement_; }
  void bind(int at, std::string_view blob) {
    sqlite3_bind_blob64(statement_, at, blob.data(), blob.size(), SQLITE_STATIC);
  }
  void bind(int at, std::int64_t value) { sqlite3_bind_int64(statement_, at, value); }
  int step() { return sqlite3_step(statement_); }
  // Steps to the end and makes the statement ready for another use.
  int run() {
    const int code = step();
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return code;
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string_view blob(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    return {static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

int execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A query's first column of its first row.
std::expected<std::int64_t, int> single_integer(sqlite3* db, const char* sql) {
  Statement query(db, sql);
  if (query.prepared() != SQLITE_OK) return std::unexpected(query.prepared());
  const int code = query.step();
  if (code == SQLITE_ROW) return query.integer(0);
  if (code == SQLITE_DONE) return 0;
  return std::unexpected(code);
}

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

// Brings the file to this layout and `stamp`: a new file gets the tables, a
// file of another layout loses its tables and gets these, a file of another
// stamp loses its entries.
int prepare(sqlite3* db, std::uint32_t stamp) {
  // Space freed by dropped entries goes back to the system; only a new file
  // takes this.
  execute(db, "PRAGMA auto_vacuum=INCREMENTAL");
  {
    // Another journal mode is kept only by a connection that holds the file.
    Statement journal(db, "PRAGMA journal_mode=WAL");
    if (journal.prepared() != SQLITE_OK) return journal.prepared();
    if (const int code = journal.step(); code != SQLITE_ROW) return code;
    if (journal.blob(0) != "wal") return SQLITE_BUSY;
  }
  if (const int code = execute(db, "PRAGMA synchronous=NORMAL"); code != SQLITE_OK) return code;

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
    if (const int code = execute(db, "DELETE FROM texts"); code != SQLITE_OK) return fail(code);
    Statement set(db, "INSERT OR REPLACE INTO facts(name, value) VALUES('reading_stamp', ?1)");
    set.bind(1, std::int64_t{stamp});
    if (const int code = set.run(); code != SQLITE_DONE) return fail(code);
  }
  if (const int code = execute(db, "COMMIT"); code != SQLITE_OK) return fail(code);
  return SQLITE_OK;
}

constexpr const char* kFind =
    "SELECT rowid, size, modified, changed, device, inode, checksum, text_size, text, used "
    "FROM texts WHERE path = ?1";

}  // namespace

// A reader's connection with its lookup, used by one thread at a time.
struct TextStore::Reader {
  // Closes the connection after the statement below is finalized.
  struct Connection {
    sqlite3* db;
    ~Connection() { sqlite3_close_v2(db); }
  };
  explicit Reader(sqlite3* db) : connection{db}, find(db, kFind), unpacker(ZSTD_createDCtx(), ZSTD_freeDCtx) {}
  Connection connection;
  Statement find;
  // One context for every text this reader unpacks, rather than one made
  // and freed per file.
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> unpacker;
};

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
    : file_(std::move(file)), options_(options), writer_db_(writer) {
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
    if (!readers_.empty()) {
      std::unique_ptr<Reader> reader = std::move(readers_.back());
      readers_.pop_back();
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
  if (reader->find.prepared() != SQLITE_OK) {
    fail(reader->find.prepared());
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
  Statement& find = reader->find;
  find.bind(1, path);
  std::optional<std::string> text;
  std::int64_t row = 0;
  bool damaged = false;
  const int code = find.step();
  if (code == SQLITE_ROW && find.integer(1) == as_column(stamp.size) && find.integer(2) == stamp.modified &&
      find.integer(3) == stamp.changed && find.integer(4) == as_column(stamp.device) &&
      find.integer(5) == as_column(stamp.inode)) {
    row = find.integer(0);
    const auto expected_checksum = static_cast<std::uint64_t>(find.integer(6));
    const auto text_size = static_cast<std::uint64_t>(find.integer(7));
    const std::string_view packed = find.blob(8);
    damaged = true;
    if (text_size <= kLargestText && ZSTD_getFrameContentSize(packed.data(), packed.size()) == text_size) {
      try {
        std::string unpacked;
        std::size_t got = 0;
        unpacked.resize_and_overwrite(text_size, [&](char* room, std::size_t size) {
          got = ZSTD_decompressDCtx(reader->unpacker.get(), room, size, packed.data(), packed.size());
          return ZSTD_isError(got) ? 0 : got;
        });
        if (!ZSTD_isError(got) && got == text_size && checksum(unpacked) == expected_checksum) {
          text = std::move(unpacked);
          damaged = false;
        }
      } catch (const std::bad_alloc&) {
        damaged = false;  // too large to hold now, not wrong
      }
    }
  }
  const int ended = sqlite3_reset(find.get());
  sqlite3_clear_bindings(find.get());
  if (is_error(code) || is_error(ended)) {
    // A lookup that must wait is simply a miss; anything else ends the
    // store's use for this run.
    const int error = is_error(code) ? code : ended;
    if (!is_busy(error)) fail(error);
    give_back_reader(std::move(reader));
    return std::nullopt;
  }
  give_back_reader(std::move(reader));
  if (damaged) drop_entry(path, row);
  return text;
}

void TextStore::drop_entry(const std::string& path, std::int64_t row) {
  const std::lock_guard lock(jobs_mutex_);
  jobs_.push_back({[this, path, row](sqlite3* db) {
    Statement drop(db, "DELETE FROM texts WHERE rowid = ?1 AND path = ?2");
    drop.bind(1, row);
    drop.bind(2, path);
    if (const int code = drop.run(); is_error(code) && !is_busy(code)) fail(code);
  }});
  jobs_ready_.notify_one();
}

void TextStore::pass_ended(const std::string& root, index::SharedRecords records,
                           std::vector<index::FreshRead> fresh) {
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

  Statement put(db,
                "INSERT INTO texts(path, size, modified, changed, device, inode, checksum, text_size, text, used) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(path) DO UPDATE SET "
                "size = excluded.size, modified = excluded.modified, changed = excluded.changed, "
                "device = excluded.device, inode = excluded.inode, checksum = excluded.checksum, "
                "text_size = excluded.text_size, text = excluded.text, used = excluded.used");
  Statement drop(db, "DELETE FROM texts WHERE path = ?1");
  if (put.prepared() != SQLITE_OK || drop.prepared() != SQLITE_OK) {
    fail(put.prepared() != SQLITE_OK ? put.prepared() : drop.prepared());
    return;
  }
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compressor(ZSTD_createCCtx(), ZSTD_freeCCtx);
  std::string packed;
  std::size_t next = 0;
  while (next < fresh.size()) {
    if (closing() || !begin()) return;
    const std::size_t end = std::min(fresh.size(), next + kRowsPerTransaction);
    std::size_t bytes = 0;
    for (; next < end && bytes < kBytesPerTransaction; ++next) {
      const index::FreshRead& read = fresh[next];
      const index::FileRecord& record = records[read.record];
      int code = SQLITE_DONE;
      if (read.clean && index::keepable(read.stamp)) {
        packed.resize(ZSTD_compressBound(record.content.size()));
        const std::size_t size = ZSTD_compressCCtx(compressor.get(), packed.data(), packed.size(),
                                                   record.content.data(), record.content.size(), kCompressionLevel);
        if (ZSTD_isError(size)) continue;
        put.bind(1, record.path);
        put.bind(2, as_column(read.stamp.size));
        put.bind(3, read.stamp.modified);
        put.bind(4, read.stamp.changed);
        put.bind(5, as_column(read.stamp.device));
        put.bind(6, as_column(read.stamp.inode));
        put.bind(7, as_column(checksum(record.content)));
        put.bind(8, as_column(record.content.size()));
        put.bind(9, std::string_view(packed.data(), size));
        put.bind(10, now);
        code = put.run();
        bytes += size;
      } else {
        drop.bind(1, record.path);
        code = drop.run();
      }
      if (is_error(code)) return failed_step(code);
    }
    if (!commit()) return;
  }

  // Entries below the root whose files the walk did not meet again.
  std::string low = root;
  if (low.empty() || low.back() != kSeparator) low += kSeparator;
  std::string high = low;
  high.back() = static_cast<char>(kSeparator + 1);
  if (closing() || !begin()) return;
  std::unordered_set<std::string_view> walked;
  walked.reserve(records.size());
  for (const index::FileRecord& record : records) walked.insert(record.path);
  std::vector<std::int64_t> gone;
  {
    Statement under(db, "SELECT rowid, path FROM texts WHERE path >= ?1 AND path < ?2");
    under.bind(1, low);
    under.bind(2, high);
    int code = SQLITE_ROW;
    while ((code = under.step()) == SQLITE_ROW) {
      if (!walked.contains(under.blob(1))) gone.push_back(under.integer(0));
    }
    if (is_error(code)) return failed_step(code);
  }
  Statement remove(db, "DELETE FROM texts WHERE rowid = ?1");
  for (const std::int64_t row : gone) {
    remove.bind(1, row);
    if (const int code = remove.run(); is_error(code)) return failed_step(code);
  }
  // Every entry left below the root was met by this walk.
  Statement used(db, "UPDATE texts SET used = ?1 WHERE path >= ?2 AND path < ?3 AND used < ?4");
  used.bind(1, now);
  used.bind(2, low);
  used.bind(3, high);
  used.bind(4, now - kUseGranularitySeconds);
  if (const int code = used.run(); is_error(code)) return failed_step(code);
  if (!commit()) return;
  keep_under_cap(db);
}

void TextStore::keep_under_cap(sqlite3* db) {
  const auto total = single_integer(db, "SELECT total(length(path) + length(text)) FROM texts");
  if (!total) {
    if (!is_busy(total.error())) fail(total.error());
    return;
  }
  if (static_cast<std::uint64_t>(*total) <= options_.size_cap) return;
  // Down to nine tenths of the cap, so that the next pass does not come
  // straight back here.
  std::int64_t excess = *total - static_cast<std::int64_t>(options_.size_cap / 10 * 9);
  if (execute(db, "BEGIN IMMEDIATE") != SQLITE_OK) return;
  std::vector<std::int64_t> oldest;
  {
    Statement by_use(db, "SELECT rowid, length(path) + length(text) FROM texts ORDER BY used, rowid");
    while (excess > 0 && by_use.step() == SQLITE_ROW) {
      oldest.push_back(by_use.integer(0));
      excess -= by_use.integer(1);
    }
  }
  Statement remove(db, "DELETE FROM texts WHERE rowid = ?1");
  for (const std::int64_t row : oldest) {
    remove.bind(1, row);
    if (const int code = remove.run(); is_error(code)) {
      if (!is_busy(code)) fail(code);
      execute(db, "ROLLBACK");
      return;
    }
  }
  if (const int code = execute(db, "COMMIT"); code != SQLITE_OK) {
    if (!is_busy(code)) fail(code);
    execute(db, "ROLLBACK");
    return;
  }
  execute(db, "PRAGMA incremental_vacuum");
}

std::expected<void, std::string> TextStore::clear() {
  int result = SQLITE_OK;
  on_writer([&result](sqlite3* db) {
    // VACUUM rewrites the file, so no deleted text stays in its free pages;
    // the checkpoint empties the journal that still holds them.
    result = execute(db, "DELETE FROM texts");
    if (result == SQLITE_OK) result = execute(db, "VACUUM");
    if (result == SQLITE_OK) result = execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  });
  if (failed_.load()) return std::unexpected(*fault());
  if (result != SQLITE_OK) return std::unexpected(reason(result));
  return {};
}

TextStore::Size TextStore::size() {
  Size size;
  on_writer([&size](sqlite3* db) {
    Statement count(db, "SELECT count(*), total(length(path) + length(text)) FROM texts");
    if (count.step() == SQLITE_ROW) size = {static_cast<std::uint64_t>(count.integer(0)),
                                            static_cast<std::uint64_t>(sqlite3_column_double(count.get(), 1))};
  });
  return size;
}

}  // namespace tarnel::store
