// The tables are compared with those this program makes, row by row of
// SQLite's own schema table, so that a file another program made (a view or
// a virtual table under one of these names, a column more or less) is never
// written to as if it were this one. Making a file anew goes through
// SQLite's reset of a database, which takes any file, even one whose first
// page is no database header, and leaves other connections to it valid.
#include "store/store_layout.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "store/sqlite_statement.h"

namespace tarnel::store {
namespace {

// "TRNL": marks the file as this program's.
constexpr int kApplicationId = 0x54524E4C;
// The layout of the tables; another one is made anew.
constexpr int kLayout = 2;
// Large pages: a chunk is read in a few dozen reads rather than hundreds,
// which on the many-small-files corpus takes a fifth off a repeat pass.
constexpr std::int64_t kPageSize = 65536;
// Space freed by dropped entries goes back to the system.
constexpr std::int64_t kIncrementalVacuum = 2;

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

constexpr const char* kEmpty = "DELETE FROM files; DELETE FROM chunks; DELETE FROM folders";
constexpr const char* kKeptStamp = "SELECT value FROM facts WHERE name = 'reading_stamp'";

#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// One row of SQLite's schema table: type, name, table and statement.
using SchemaRow = std::tuple<std::string, std::string, std::string, std::string>;

std::expected<std::vector<SchemaRow>, int> schema_rows(sqlite3* db) {
  Statement rows(db, "SELECT type, name, tbl_name, ifnull(sql, '') FROM main.sqlite_schema ORDER BY type, name");
  if (rows.prepared() != SQLITE_OK) return std::unexpected(rows.prepared());
  std::vector<SchemaRow> found;
  int code = SQLITE_ROW;
  while ((code = rows.step()) == SQLITE_ROW) {
    found.emplace_back(rows.blob(0), rows.blob(1), rows.blob(2), rows.blob(3));
  }
  if (is_error(code)) return std::unexpected(code);
  return found;
}

// The rows the schema makes, as SQLite writes them, read once from a
// database in memory.
const std::vector<SchemaRow>& expected_rows() {
  static const std::vector<SchemaRow> rows = [] {
    sqlite3* db = nullptr;
    std::vector<SchemaRow> made;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK && execute(db, kSchema) == SQLITE_OK) {
      made = schema_rows(db).value_or(std::vector<SchemaRow>{});
    }
    sqlite3_close(db);
    return made;
  }();
  return rows;
}

enum class Found { ours, nothing, other };

// What the file holds, in the transaction open on `db`.
std::expected<Found, int> look_at(sqlite3* db) {
  const auto rows = schema_rows(db);
  if (!rows) return std::unexpected(rows.error());
  const auto pages = single_integer(db, "PRAGMA page_size");
  const auto vacuum = single_integer(db, "PRAGMA auto_vacuum");
  const auto application = single_integer(db, "PRAGMA application_id");
  const auto layout = single_integer(db, "PRAGMA user_version");
  for (const auto* value : {&pages, &vacuum, &application, &layout}) {
    if (!*value) return std::unexpected(value->error());
  }
  const bool our_pages = *pages == kPageSize && *vacuum == kIncrementalVacuum;
  if (rows->empty()) return our_pages && *application == 0 && *layout == 0 ? Found::nothing : Found::other;
  const bool ours = our_pages && *application == kApplicationId && *layout == kLayout && *rows == expected_rows() &&
                    !expected_rows().empty();
  return ours ? Found::ours : Found::other;
}

// The tables, marks and stamp of an empty file, in the transaction open on
// `db`. Chunks are numbered from the clock's microseconds on, so that they
// follow those of any file made before.
int create_layout(sqlite3* db, std::uint32_t stamp) {
  if (const int code = execute(db, kSchema); code != SQLITE_OK) return code;
  const std::string marks = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                            "; PRAGMA user_version=" + std::to_string(kLayout);
  if (const int code = execute(db, marks.c_str()); code != SQLITE_OK) return code;
  Statement set(db, "INSERT INTO facts(name, value) VALUES('reading_stamp', ?1)");
  set.bind(1, std::int64_t{stamp});
  if (const int code = set.run(); is_error(code)) return code;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  Statement first(db, "INSERT INTO sqlite_sequence(name, seq) VALUES('chunks', ?1)");
  first.bind(1, static_cast<std::int64_t>(now.count()));
  const int code = first.run();
  return is_error(code) ? code : SQLITE_OK;
}

// Drops the entries of another reading stamp, in the transaction open on
// `db`.
int keep_stamp(sqlite3* db, std::uint32_t stamp) {
  const auto kept = single_integer(db, kKeptStamp);
  if (!kept) return kept.error();
  if (*kept == stamp) return SQLITE_OK;
  if (const int code = execute(db, kEmpty); code != SQLITE_OK) return code;
  Statement set(db, "INSERT OR REPLACE INTO facts(name, value) VALUES('reading_stamp', ?1)");
  set.bind(1, std::int64_t{stamp});
  const int code = set.run();
  return is_error(code) ? code : SQLITE_OK;
}

// The write-ahead journal, merged into the file every 8 MiB and cut back to
// that after, rather than left at its largest.
int use_journal(sqlite3* db) {
  {
    // Another journal mode is kept only by a connection that holds the file.
    Statement journal(db, "PRAGMA journal_mode=WAL");
    if (journal.prepared() != SQLITE_OK) return journal.prepared();
    if (const int code = journal.step(); code != SQLITE_ROW) return code;
    if (journal.blob(0) != "wal") return SQLITE_BUSY;
  }
  if (const int code = execute(db, "PRAGMA synchronous=NORMAL"); code != SQLITE_OK) return code;
  const std::string bounds = "PRAGMA journal_size_limit=8388608; PRAGMA wal_autocheckpoint=" +
                             std::to_string(8388608 / kPageSize);
  return execute(db, bounds.c_str());
}

// Runs `body` in a write transaction: committed when it succeeds, else
// rolled back, its failure kept over the rollback's.
template <class Body>
int in_transaction(sqlite3* db, Body&& body) {
  if (const int code = execute(db, "BEGIN IMMEDIATE"); code != SQLITE_OK) return code;
  int code = body();
  if (code == SQLITE_OK) code = execute(db, "COMMIT");
  if (code != SQLITE_OK) execute(db, "ROLLBACK");
  return code;
}

}  // namespace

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

int prepare_file(sqlite3* db, std::uint32_t stamp) {
  // These take effect only on a file without pages yet.
  const std::string pages = "PRAGMA page_size=" + std::to_string(kPageSize) + "; PRAGMA auto_vacuum=INCREMENTAL";
  execute(db, pages.c_str());
  if (const int code = use_journal(db); code != SQLITE_OK) return code;
  bool other = false;
  const int code = in_transaction(db, [&] {
    const auto found = look_at(db);
    if (!found) return found.error();
    other = *found == Found::other;
    if (other) return SQLITE_ABORT;
    return *found == Found::nothing ? create_layout(db, stamp) : keep_stamp(db, stamp);
  });
  return other ? make_anew(db, stamp) : code;
}

int make_anew(sqlite3* db, std::uint32_t stamp) {
  // The reset wants the schema read, or tried, first.
  {
    Statement look(db, "SELECT count(*) FROM sqlite_schema");
    if (look.prepared() == SQLITE_OK) look.step();
  }
  const auto pages = single_integer(db, "PRAGMA page_size");
  const auto vacuum = single_integer(db, "PRAGMA auto_vacuum");
  if (!pages || *pages != kPageSize || !vacuum || *vacuum != kIncrementalVacuum) {
    // The size of pages changes only out of the write-ahead journal, which
    // needs the file to itself: tried without waiting. With another
    // connection open it keeps its pages and gets the incremental vacuum.
    sqlite3_busy_timeout(db, 0);
    execute(db, "PRAGMA journal_mode=DELETE");
    sqlite3_busy_timeout(db, kWriterWaitMilliseconds);
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
  const std::string settings = "PRAGMA page_size=" + std::to_string(kPageSize) + "; PRAGMA auto_vacuum=INCREMENTAL";
  execute(db, settings.c_str());
  const int code = execute(db, "VACUUM");
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
  if (code != SQLITE_OK) return code;
  if (const int journal = use_journal(db); journal != SQLITE_OK) return journal;
  return in_transaction(db, [&] { return create_layout(db, stamp); });
}

int check_entries(sqlite3* db) {
  for (const char* check : {"PRAGMA integrity_check(folders)", "PRAGMA integrity_check(files)"}) {
    Statement rows(db, check);
    if (rows.prepared() != SQLITE_OK) return rows.prepared();
    const int code = rows.step();
    if (code != SQLITE_ROW) return is_error(code) ? code : SQLITE_CORRUPT;
    if (rows.blob(0) != "ok") return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

int begin_writing(sqlite3* db, std::uint32_t stamp) {
  if (const int code = execute(db, "BEGIN IMMEDIATE"); code != SQLITE_OK) return code;
  const auto kept = single_integer(db, kKeptStamp);
  if (kept && *kept == stamp) return SQLITE_OK;
  const int code = kept ? kOtherReadingStamp : kept.error();
  execute(db, "ROLLBACK");
  return code;
}

std::pair<std::string_view, std::string_view> split_path(std::string_view path) {
  const std::size_t at = path.find_last_of(kSeparators);
  if (at == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

std::uint64_t checksum(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

}  // namespace tarnel::store
