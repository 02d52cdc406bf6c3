// Texts are written in the order the pass read them, so that files met one
// after another lie side by side in a chunk compressed as one. A
// transaction ends with each chunk written: another program waiting to
// write, or opening the store, gets its turn between them.
#include "store/pass_writer.h"

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "store/sqlite_statement.h"
#include "store/store_edits.h"
#include "store/store_layout.h"

namespace tarnel::store {
namespace {

// zstd's default: written at some 100 MB/s on the writer thread, read back
// at several hundred.
constexpr int kCompressionLevel = 3;
// An entry's last use is written when it is older than this, so that a
// repeat pass on the same day writes nothing for the files it took.
constexpr std::int64_t kUseGranularitySeconds = 24 * 60 * 60;
// A chunk of which less than this many quarters is still in use has its
// texts in use written anew. Files rewritten at random leave every chunk
// less and less in use: the store holds between this and all of it, so a
// higher threshold keeps it smaller, for more rewriting.
constexpr int kLiveQuarters = 3;
// Free pages are given back to the system once they are this many
// sixteenths of the file.
constexpr int kFreeSixteenths = 1;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class PassWriter {
 public:
  PassWriter(sqlite3* db, const WriterHooks& hooks, const index::RecordBatch& records)
      : db_(db), hooks_(hooks), records_(records), edits_(db), compressor_(ZSTD_createCCtx(), ZSTD_freeCCtx) {}

  void write(const std::string& root, const std::vector<index::FreshRead>& fresh) {
    if (const int code = edits_.prepared(); code != SQLITE_OK) return hooks_.failed(code);
    if (!compressor_) return;
    if (!write_reads(fresh)) return;
    std::string low = root;
    if (low.empty() || low.back() != kSeparator) low += kSeparator;
    std::string high = low;
    high.back() = static_cast<char>(kSeparator + 1);
    sort_records();
    if (!drop_unmet(low, high) || !rewrite_sparse(low, high)) return;
    keep_under_cap();
    give_back_space();
  }

 private:
  // Another program writing for longer than the writer waits: what is left
  // is left for the next pass.
  bool begin() {
    if (hooks_.closing()) return false;
    const int code = begin_writing(db_, hooks_.reading_stamp);
    if (is_error(code) && !is_busy(code)) hooks_.failed(code);
    return code == SQLITE_OK;
  }

  bool commit() {
    const int code = execute(db_, "COMMIT");
    hooks_.wrote();
    if (code == SQLITE_OK) return true;
    if (!is_busy(code)) hooks_.failed(code);
    execute(db_, "ROLLBACK");
    return false;
  }

  // The failure is taken before the rollback, which would set the system's
  // error number anew. Always false: the writing stopped.
  bool failed_step(int code) {
    if (!is_busy(code)) hooks_.failed(code);
    execute(db_, "ROLLBACK");
    return false;
  }

  std::string_view path_of(const index::FreshRead& read) const { return records_[read.record].path; }

  std::expected<std::int64_t, int> folder_of(const index::FreshRead& read, bool make) {
    return edits_.folder(split_path(path_of(read)).first, make, now_);
  }

  int put(const index::FreshRead& read, std::int64_t at, std::uint64_t offset) {
    const auto folder = folder_of(read, true);
    if (!folder) return folder.error();
    const std::string& text = records_[read.record].content;
    return edits_.put(*folder, split_path(path_of(read)).second, read.stamp, checksum(text), at, offset, text.size());
  }

  int remove(const index::FreshRead& read) {
    const auto folder = folder_of(read, false);
    if (!folder) return folder.error();
    return *folder == 0 ? SQLITE_OK : edits_.remove(*folder, split_path(path_of(read)).second);
  }

  std::expected<std::int64_t, int> add_chunk(std::string_view text) {
    packed_.resize(ZSTD_compressBound(text.size()));
    const std::size_t size = ZSTD_compressCCtx(compressor_.get(), packed_.data(), packed_.size(), text.data(),
                                               text.size(), kCompressionLevel);
    if (ZSTD_isError(size)) return std::unexpected(SQLITE_NOMEM);
    return edits_.add_chunk(text.size(), text.size(), std::string_view(packed_.data(), size));
  }

  // Writes the chunk being filled and the entries of its texts.
  int close_chunk() {
    if (in_chunk_.empty()) return SQLITE_OK;
    const auto at = add_chunk(chunk_);
    if (!at) return at.error();
    for (const auto& [read, offset] : in_chunk_) {
      if (const int code = put(*read, *at, offset); code != SQLITE_OK) return code;
    }
    in_chunk_.clear();
    chunk_.clear();
    return SQLITE_OK;
  }

  // Writes the texts of `reads`, and drops the entries of those that may not
  // be kept (read with a diagnostic line, or too lately changed). False
  // when the writing stopped.
  bool write_reads(const std::vector<index::FreshRead>& reads) {
    if (!begin()) return false;
    for (const index::FreshRead& read : reads) {
      const std::string& text = records_[read.record].content;
      int code = SQLITE_OK;
      bool chunk_written = false;
      if (!read.clean || !index::keepable(read.stamp)) {
        code = remove(read);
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
        if (chunk_.size() + text.size() > kChunkBytes) {
          code = close_chunk();
          chunk_written = true;
        }
        in_chunk_.emplace_back(&read, chunk_.size());
        chunk_ += text;
      }
      if (code != SQLITE_OK) return failed_step(code);
      if (chunk_written && (!commit() || !begin())) return false;
    }
    if (const int code = close_chunk(); code != SQLITE_OK) return failed_step(code);
    return commit();
  }

  void sort_records() {
    by_path_.resize(records_.size());
    for (std::size_t i = 0; i < by_path_.size(); ++i) by_path_[i] = i;
    std::ranges::sort(by_path_, {}, [this](std::size_t i) { return std::string_view(records_[i].path); });
  }

  std::optional<std::size_t> record_of(std::string_view path) const {
    const auto key = [this](std::size_t i) { return std::string_view(records_[i].path); };
    const auto found = std::ranges::lower_bound(by_path_, path, {}, key);
    if (found == by_path_.end() || key(*found) != path) return std::nullopt;
    return *found;
  }

  // Drops the entries between `low` and `high` (below the root) whose files
  // the walk did not meet again, and the folders left without entries; the
  // folders left were used now.
  bool drop_unmet(const std::string& low, const std::string& high) {
    if (!begin()) return false;
    std::vector<std::pair<std::int64_t, std::string>> folders;
    {
      Statement under(db_, "SELECT id, path FROM folders WHERE path >= ?1 AND path < ?2");
      under.bind(1, low);
      under.bind(2, high);
      int code = SQLITE_ROW;
      while ((code = under.step()) == SQLITE_ROW) folders.emplace_back(under.integer(0), under.blob(1));
      if (is_error(code)) return failed_step(code);
    }
    {
      Statement names(db_, "SELECT name FROM files WHERE folder = ?1");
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
          if (code = edits_.remove(id, name); code != SQLITE_OK) return failed_step(code);
        }
      }
    }
    Statement empty(db_,
                    "DELETE FROM folders WHERE path >= ?1 AND path < ?2 AND "
                    "NOT EXISTS (SELECT 1 FROM files WHERE files.folder = folders.id)");
    empty.bind(1, low);
    empty.bind(2, high);
    if (const int code = empty.run(); is_error(code)) return failed_step(code);
    Statement used(db_, "UPDATE folders SET used = ?1 WHERE path >= ?2 AND path < ?3 AND used < ?4");
    used.bind(1, now_);
    used.bind(2, low);
    used.bind(3, high);
    used.bind(4, now_ - kUseGranularitySeconds);
    if (const int code = used.run(); is_error(code)) return failed_step(code);
    return commit();
  }

  // A chunk less than kLiveQuarters in use keeps the room of texts no entry
  // points at any more. Its texts still in use below this root are in this
  // pass's records: they are written anew, and the chunk goes once nothing
  // else points at it.
  bool rewrite_sparse(const std::string& low, const std::string& high) {
    const std::string sparse_chunks = "live * 4 < text_size * " + std::to_string(kLiveQuarters);
    const auto sparse = single_integer(db_, ("SELECT count(*) FROM chunks WHERE " + sparse_chunks).c_str());
    if (!sparse) {
      if (!is_busy(sparse.error())) hooks_.failed(sparse.error());
      return false;
    }
    if (*sparse == 0) return true;
    std::vector<index::FreshRead> moved;
    {
      const std::string query =
          "SELECT d.path, f.name, f.size, f.modified, f.changed, f.device, f.inode, f.checksum "
          "FROM folders d JOIN files f ON f.folder = d.id JOIN chunks c ON c.id = f.chunk "
          "WHERE d.path >= ?1 AND d.path < ?2 AND c." +
          sparse_chunks;
      Statement in_sparse(db_, query.c_str());
      in_sparse.bind(1, low);
      in_sparse.bind(2, high);
      std::string path;
      int code = SQLITE_ROW;
      while ((code = in_sparse.step()) == SQLITE_ROW) {
        path.assign(in_sparse.blob(0)).append(in_sparse.blob(1));
        // Only a record whose text is the entry's own: another program may
        // have written the entry anew since this pass took it.
        const auto record = record_of(path);
        if (!record || checksum(records_[*record].content) != static_cast<std::uint64_t>(in_sparse.integer(7))) {
          continue;
        }
        index::FileStamp stamp;
        stamp.known = true;
        stamp.size = static_cast<std::uint64_t>(in_sparse.integer(2));
        stamp.modified = in_sparse.integer(3);
        stamp.changed = in_sparse.integer(4);
        stamp.device = static_cast<std::uint64_t>(in_sparse.integer(5));
        stamp.inode = static_cast<std::uint64_t>(in_sparse.integer(6));
        moved.push_back({*record, stamp, true});
      }
      if (is_error(code)) {
        if (!is_busy(code)) hooks_.failed(code);
        return false;
      }
    }
    // In the order the pass read them, so that neighbours stay neighbours.
    std::ranges::sort(moved, {}, &index::FreshRead::record);
    return write_reads(moved);
  }

  void keep_under_cap() {
    const auto total = single_integer(db_, kStoredBytes);
    if (!total) {
      if (!is_busy(total.error())) hooks_.failed(total.error());
      return;
    }
    if (static_cast<std::uint64_t>(*total) <= hooks_.size_cap) return;
    // Down to nine tenths of the cap, so that the next pass does not come
    // straight back here.
    const std::uint64_t excess = static_cast<std::uint64_t>(*total) - hooks_.size_cap / 10 * 9;
    if (!begin()) return;
    std::vector<std::pair<std::int64_t, std::string>> oldest;
    {
      Statement by_use(db_, "SELECT id, path FROM folders ORDER BY used, path");
      int code = SQLITE_ROW;
      while ((code = by_use.step()) == SQLITE_ROW) oldest.emplace_back(by_use.integer(0), by_use.blob(1));
      if (is_error(code)) {
        failed_step(code);
        return;
      }
    }
    Statement names(db_, "SELECT name FROM files WHERE folder = ?1");
    Statement drop_folder(db_, "DELETE FROM folders WHERE path = ?1");
    const std::uint64_t freed_before = edits_.freed();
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
        if (const int code = edits_.remove(id, name); code != SQLITE_OK) {
          failed_step(code);
          return;
        }
      }
      drop_folder.bind(1, path);
      if (const int code = drop_folder.run(); is_error(code)) {
        failed_step(code);
        return;
      }
      folder_bytes += path.size();
      freed = edits_.freed() - freed_before + folder_bytes;
    }
    commit();
  }

  // Space freed by dropped entries goes back to the system once it is a
  // sixteenth of the file: the pages at the file's end move into the free
  // ones, a cost in proportion to what was freed.
  void give_back_space() {
    const auto free_pages = single_integer(db_, "PRAGMA freelist_count");
    const auto pages = single_integer(db_, "PRAGMA page_count");
    if (free_pages && pages && *free_pages * 16 > *pages * kFreeSixteenths) {
      const int code = execute(db_, "PRAGMA incremental_vacuum");
      if (is_error(code) && !is_busy(code)) hooks_.failed(code);
    }
  }

  sqlite3* const db_;
  const WriterHooks& hooks_;
  const index::RecordBatch& records_;
  const std::int64_t now_ = now_seconds();
  StoreEdits edits_;
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compressor_;
  std::string packed_;
  // The chunk being filled: texts side by side, and the reads they came from
  // with where each begins.
  std::string chunk_;
  std::vector<std::pair<const index::FreshRead*, std::uint64_t>> in_chunk_;
  // The records' places, by path.
  std::vector<std::size_t> by_path_;
};

}  // namespace

void write_pass(sqlite3* db, const WriterHooks& hooks, const std::string& root, const index::RecordBatch& records,
                const std::vector<index::FreshRead>& fresh) {
  PassWriter(db, hooks, records).write(root, fresh);
}

void drop_entry(sqlite3* db, const WriterHooks& hooks, const std::string& path, std::int64_t chunk) {
  StoreEdits edits(db);
  if (const int code = edits.prepared(); code != SQLITE_OK) return hooks.failed(code);
  const int began = begin_writing(db, hooks.reading_stamp);
  if (began != SQLITE_OK) {
    if (!is_busy(began)) hooks.failed(began);
    return;
  }
  const auto [folder, name] = split_path(path);
  const auto id = edits.folder(folder, false, 0);
  int code = !id ? id.error() : *id == 0 ? SQLITE_OK : edits.remove(*id, name, chunk);
  if (code == SQLITE_OK) code = execute(db, "COMMIT");
  if (code != SQLITE_OK) {
    if (!is_busy(code)) hooks.failed(code);
    execute(db, "ROLLBACK");
  }
  hooks.wrote();
}

}  // namespace tarnel::store
