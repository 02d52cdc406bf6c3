// The store's file holds a table of folders, one of files by folder and
// name, and one of chunks: the texts of files read one after another, about
// a megabyte of them at a time, compressed together. Readers each take a
// connection of their own from a pool, read a folder's entries at once and
// share the chunks they unpack; WAL mode lets them read while the writer, or
// another program, writes. The writer thread also makes the file anew when
// anything finds it damaged: the program ends without running destructors,
// so nothing waits for the end.
#include "store/text_store.h"

#include <sqlite3.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <list>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "store/sqlite_statement.h"
#include "store/store_folder.h"
#include "store/store_layout.h"

namespace tarnel::store {
namespace {

// Chunks kept unpacked for the reading threads, which work on neighbouring
// files.
constexpr std::size_t kCachedChunks = 4;
// No text in the store is believed to be larger than this.
constexpr std::uint64_t kLargestText = std::uint64_t{1} << 31;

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

// A folder's entries, in the same read as the stamp they were kept for:
// none once another program of another reading has taken the store over.
constexpr const char* kFolderEntries =
    "SELECT f.name, f.size, f.modified, f.changed, f.device, f.inode, f.checksum, f.chunk, f.offset, f.length "
    "FROM folders d JOIN files f ON f.folder = d.id WHERE d.path = ?1 AND "
    "EXISTS (SELECT 1 FROM facts WHERE name = 'reading_stamp' AND value = ?2) ORDER BY f.name";
constexpr const char* kChunk = "SELECT text_size, length(data) FROM chunks WHERE id = ?1";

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

  // Reads the entries of the folder `path` kept for `stamp` into `folder`.
  int load(std::string_view path, std::uint32_t stamp, Folder& folder) {
    entries.bind(1, path);
    entries.bind(2, std::int64_t{stamp});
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
    if (const int code = reader.load(path, options_.reading_stamp, *folder); is_error(code)) {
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
  if (auto made = make_private_folder(folder, kStoreFileName); !made) return std::unexpected(made.error());
  const std::filesystem::path file = folder / kStoreFileName;
  auto db = connect(file, kWriterWaitMilliseconds);
  if (!db) return std::unexpected(reason(db.error()));
  int code = prepare_file(*db, options.reading_stamp);
  if (is_damage(code)) code = make_anew(*db, options.reading_stamp);
  if (code != SQLITE_OK) {
    sqlite3_close_v2(*db);
    return std::unexpected(reason(code));
  }
  std::unique_ptr<TextStore> store(new TextStore(file, options, *db));
  // Damage that lookups never meet as an error: entries out of order, never
  // found again.
  store->queue({[raw = store.get()](sqlite3* writer) {
    if (const int checked = check_entries(writer); is_error(checked) && !is_busy(checked)) raw->fail(checked);
  }});
  return store;
}

TextStore::TextStore(std::filesystem::path file, const StoreOptions& options, sqlite3* writer)
    : file_(std::move(file)),
      options_(options),
      chunks_(kCachedChunks),
      folders_(std::make_unique<Folders>()),
      writer_db_(writer) {
  hooks_.reading_stamp = options_.reading_stamp;
  hooks_.size_cap = options_.size_cap;
  hooks_.closing = [this] {
    const std::lock_guard lock(jobs_mutex_);
    return closing_;
  };
  hooks_.failed = [this](int code) { fail(code); };
  hooks_.wrote = [this] {
    generation_.fetch_add(1);
    wrote_ = true;
  };
  writer_ = std::jthread([this] { run_writer(); });
}

TextStore::~TextStore() {
  close();
  readers_.clear();
  sqlite3_close_v2(writer_db_);
}

void TextStore::close() {
  {
    const std::lock_guard lock(jobs_mutex_);
    closing_ = true;
  }
  jobs_ready_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (!closed_.exchange(true)) checkpoint();
}

void TextStore::checkpoint() {
  sqlite3_busy_timeout(writer_db_, 0);
  sqlite3_wal_checkpoint_v2(writer_db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(writer_db_, kWriterWaitMilliseconds);
}

void TextStore::fail(int code) {
  bool remake = false;
  {
    const std::lock_guard lock(fault_mutex_);
    if (!failed_.exchange(true)) fault_ = reason(code);
    remake = is_damage(code) && !std::exchange(remake_queued_, true);
  }
  if (!remake) return;
  queue({[this](sqlite3* db) {
           make_anew(db, options_.reading_stamp);
           hooks_.wrote();
         },
         true});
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
  if (failed_.load(std::memory_order_relaxed) || closed_.load(std::memory_order_relaxed) || !index::keepable(stamp)) {
    return std::nullopt;
  }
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
  if (damaged) {
    queue({[this, path, chunk = found.chunk](sqlite3* db) { drop_entry(db, hooks_, path, chunk); }});
  }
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
      // Gone since its size was read, or another program is writing it.
      if (is_corrupt(code)) fail(code);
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

void TextStore::pass_ended(const std::string& root, index::SharedRecords records,
                           std::vector<index::FreshRead> fresh) {
  // The next pass reads its folders' entries anew.
  generation_.fetch_add(1);
  if (failed_.load(std::memory_order_relaxed) || closed_.load(std::memory_order_relaxed)) return;
  queue({[this, root, records = std::move(records), fresh = std::move(fresh)](sqlite3* db) {
    write_pass(db, hooks_, root, *records, fresh);
  }});
}

void TextStore::queue(Job job) {
  {
    const std::lock_guard lock(jobs_mutex_);
    // Nothing runs once the writer has stopped.
    if (stopped_) return;
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
}

void TextStore::run_writer() {
  for (;;) {
    Job job;
    bool idle = false;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // Closing drops the writing that waits, not the making anew.
      if (closing_) std::erase_if(jobs_, [](const Job& waiting) { return !waiting.always; });
      if (jobs_.empty()) {
        writing_ = false;
        stopped_ = true;
        jobs_done_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      writing_ = true;
    }
    if (job.always || !failed_.load()) job.work(writer_db_);
    job = {};  // lets go of the pass's records before saying it is done
    {
      const std::lock_guard lock(jobs_mutex_);
      idle = jobs_.empty() && !closing_;
    }
    // Once everything handed over is written, the journal goes into the
    // file, rather than being read again by every opening.
    if (idle && std::exchange(wrote_, false)) checkpoint();
    {
      const std::lock_guard lock(jobs_mutex_);
      writing_ = false;
    }
    jobs_done_.notify_all();
  }
}

void TextStore::flush() {
  std::unique_lock lock(jobs_mutex_);
  jobs_done_.wait(lock, [this] { return jobs_.empty() && !writing_; });
}

void TextStore::on_writer(std::function<void(sqlite3*)> work, bool always) {
  queue({std::move(work), always});
  flush();
}

std::expected<void, std::string> TextStore::clear() {
  // What is said if the writer has stopped, at the program's end.
  int result = SQLITE_ABORT;
  on_writer(
      [this, &result](sqlite3* db) {
        // Made anew, so no text stays in the file's free pages; the
        // checkpoint empties the journal that still holds them.
        result = make_anew(db, options_.reading_stamp);
        if (result == SQLITE_OK) result = execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (result != SQLITE_OK) return;
        const std::lock_guard lock(fault_mutex_);
        failed_.store(false);
        fault_.clear();
        remake_queued_ = false;
      },
      true);
  generation_.fetch_add(1);
  if (result != SQLITE_OK) return std::unexpected(reason(result));
  return {};
}

TextStore::Size TextStore::size() {
  Size size;
  on_writer(
      [&size](sqlite3* db) {
        const auto entries = single_integer(db, "SELECT count(*) FROM files");
        Statement bytes(db, kStoredBytes);
        if (entries && bytes.step() == SQLITE_ROW) {
          size = {static_cast<std::uint64_t>(*entries),
                  static_cast<std::uint64_t>(sqlite3_column_double(bytes.get(), 0))};
        }
      },
      true);
  return size;
}

}  // namespace tarnel::store
