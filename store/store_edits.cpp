// Every change to an entry first takes its old text's bytes off the chunks
// that held them; a chunk whose count reaches zero is deleted at once.
#include "store/store_edits.h"

#include <algorithm>

namespace tarnel::store {

// Keeps file entries and the text chunks they point at in step, through statements prepared once
// and reused. A chunk's `live` is set in full by add_chunk and from then on only falls: put and
// remove look up the old entry and hand its byte range to lessen, which subtracts it and drops the
// chunk at zero. No transaction is opened here, so an edit that fails midway leaves its earlier
// steps for the caller to roll back. Check prepared() before the first edit.
StoreEdits::StoreEdits(sqlite3* db)
    : folder_(db, "SELECT id FROM folders WHERE path = ?1"),
      count_folder_(db,
                    "INSERT INTO facts(name, value) VALUES('folders', 1) "
                    "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value"),
      new_folder_(db, "INSERT INTO folders(path, id, used) VALUES(?1, ?2, ?3)"),
      entry_(db, "SELECT chunk, offset, length FROM files WHERE folder = ?1 AND name = ?2"),
      put_(db,
           "INSERT INTO files(folder, name, size, modified, changed, device, inode, checksum, chunk, offset, "
           "length) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(folder, name) DO UPDATE SET "
           "size = excluded.size, modified = excluded.modified, changed = excluded.changed, "
           "device = excluded.device, inode = excluded.inode, checksum = excluded.checksum, "
           "chunk = excluded.chunk, offset = excluded.offset, length = excluded.length"),
      remove_(db, "DELETE FROM files WHERE folder = ?1 AND name = ?2"),
      chunk_size_(db, "SELECT text_size FROM chunks WHERE id = ?1"),
      lessen_(db, "UPDATE chunks SET live = live - ?2 WHERE id = ?1 RETURNING live, length(data)"),
      drop_chunk_(db, "DELETE FROM chunks WHERE id = ?1"),
      add_chunk_(db, "INSERT INTO chunks(text_size, live, data) VALUES(?1, ?2, ?3)"),
      db_(db) {}

int StoreEdits::prepared() const {
  for (const Statement* statement : {&folder_, &count_folder_, &new_folder_, &entry_, &put_, &remove_, &chunk_size_,
                                     &lessen_, &drop_chunk_, &add_chunk_}) {
    if (statement->prepared() != SQLITE_OK) return statement->prepared();
  }
  return SQLITE_OK;
}

std::expected<std::int64_t, int> StoreEdits::folder(std::string_view path, bool make, std::int64_t now) {
  folder_.bind(1, path);
  int code = folder_.step();
  // The column is read before the reset, which ends the row; the reset also drops the binding,
  // which points into the caller's `path` without a copy.
  const std::int64_t id = code == SQLITE_ROW ? folder_.integer(0) : 0;
  folder_.reset();
  if (is_error(code)) return std::unexpected(code);
  // A folder already known keeps its `used` value; `now` is written only for a new one.
  if (id != 0 || !make) return id;
  // The counter starts at 1, so 0 stays free to mean no folder. RETURNING hands back the new value
  // in the same statement: after 1 and 2, the third folder gets 3.
  code = count_folder_.step();
  const std::int64_t made = code == SQLITE_ROW ? count_folder_.integer(0) : 0;
  count_folder_.reset();
  if (is_error(code)) return std::unexpected(code);
  new_folder_.bind(1, path);
  new_folder_.bind(2, made);
  new_folder_.bind(3, now);
  if (code = new_folder_.run(); is_error(code)) return std::unexpected(code);
  return made;
}

int StoreEdits::remove(std::int64_t folder, std::string_view name, std::optional<std::int64_t> chunk) {
  const auto old = entry(folder, name);
  if (!old) return old.error();
  if (!old->has_value()) return SQLITE_OK;
  const auto [at, offset, length] = **old;
  // An entry that has since moved to another chunk is left alone: with `chunk` 7 and an entry
  // pointing at 9, nothing is deleted and the result is still SQLITE_OK.
  if (chunk && at != *chunk) return SQLITE_OK;
  remove_.bind(1, folder);
  remove_.bind(2, name);
  if (const int code = remove_.run(); is_error(code)) return code;
  // Only the name's bytes count here; lessen adds a chunk's stored size if this entry was its last
  // user.
  freed_ += name.size();
  return lessen(at, offset, length);
}

// Never raises `live`: the count given to add_chunk for the target chunk must already include this
// entry's bytes.
int StoreEdits::put(std::int64_t folder, std::string_view name, const index::FileStamp& stamp, std::uint64_t sum,
        std::int64_t chunk, std::uint64_t offset, std::uint64_t length) {
  const auto old = entry(folder, name);
  if (!old) return old.error();
  if (old->has_value()) {
    const auto [at, old_offset, old_length] = **old;
    if (const int code = lessen(at, old_offset, old_length); code != SQLITE_OK) return code;
  }
  put_.bind(1, folder);
  put_.bind(2, name);
  put_.bind(3, as_column(stamp.size));
  put_.bind(4, stamp.modified);
  put_.bind(5, stamp.changed);
  put_.bind(6, as_column(stamp.device));
  put_.bind(7, as_column(stamp.inode));
  put_.bind(8, as_column(sum));
  put_.bind(9, chunk);
  put_.bind(10, as_column(offset));
  put_.bind(11, as_column(length));
  const int code = put_.run();
  return is_error(code) ? code : SQLITE_OK;
}

std::expected<std::int64_t, int> StoreEdits::add_chunk(std::uint64_t text_size, std::uint64_t live, std::string_view data) {
  add_chunk_.bind(1, as_column(text_size));
  add_chunk_.bind(2, as_column(live));
  add_chunk_.bind(3, data);
  if (const int code = add_chunk_.run(); is_error(code)) return std::unexpected(code);
  // The connection keeps only its latest rowid, so it is read right after the insert.
  return sqlite3_last_insert_rowid(db_);
}

// A failure is the outer error; a missing entry is a success holding an empty optional.
std::expected<std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>>, int> StoreEdits::entry(
    std::int64_t folder, std::string_view name) {
  entry_.bind(1, folder);
  entry_.bind(2, name);
  const int code = entry_.step();
  std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> found;
  if (code == SQLITE_ROW) found.emplace(entry_.integer(0), entry_.integer(1), entry_.integer(2));
  entry_.reset();
  if (is_error(code)) return std::unexpected(code);
  return found;
}

// For chunks of 100, 100 and 50 bytes, a text at offset 0 with length 250 takes 100, 100 and 50
// off three successive chunks. At offset 30 with length 20 it takes 20 off one chunk and stops.
int StoreEdits::lessen(std::int64_t chunk, std::int64_t offset, std::int64_t length) {
  while (length > 0 && chunk > 0) {
    chunk_size_.bind(1, chunk);
    int code = chunk_size_.step();
    // A missing chunk counts as size 0, so the offset check below ends the walk without an error.
    const std::int64_t size = code == SQLITE_ROW ? chunk_size_.integer(0) : 0;
    chunk_size_.reset();
    if (is_error(code)) return code;
    if (offset < 0 || offset >= size) return SQLITE_OK;  // gone already, or damaged
    const std::int64_t here = std::min(length, size - offset);
    lessen_.bind(1, chunk);
    lessen_.bind(2, here);
    code = lessen_.step();
    // RETURNING gives `live` after the subtraction, along with the size of the stored data, which
    // has to be read before the row is deleted.
    const bool dead = code == SQLITE_ROW && lessen_.integer(0) <= 0;
    const std::int64_t data = code == SQLITE_ROW ? lessen_.integer(1) : 0;
    lessen_.reset();
    if (is_error(code)) return code;
    if (dead) {
      drop_chunk_.bind(1, chunk);
      if (code = drop_chunk_.run(); is_error(code)) return code;
      freed_ += static_cast<std::uint64_t>(data);
    }
    // Only a text that begins a chunk goes on into the next one.
    if (offset != 0) return SQLITE_OK;
    // The offset is still 0 here, so the next chunk is counted from its start.
    length -= here;
    ++chunk;
  }
  return SQLITE_OK;
}

}  // namespace tarnel::store
