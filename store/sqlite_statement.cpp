// Result codes are compared on their primary part: the extended codes say
// more than the store needs.
#include "store/sqlite_statement.h"

namespace tarnel::store {

namespace {

// A write refused for want of room comes back so when the system said "file
// too large" rather than "no space".
bool is_full(int code) { return (code & 0xff) == SQLITE_FULL || code == SQLITE_IOERR_WRITE; }

}  // namespace

bool is_error(int code) { return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE; }

bool is_damage(int code) {
  if (!is_error(code) || code == kOtherReadingStamp || is_busy(code) || is_full(code)) return false;
  switch (code & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
      return false;
    case SQLITE_IOERR:
      return code != SQLITE_IOERR_NOMEM;
    case SQLITE_READONLY:
      // The folder refuses the journal; a file that says it may not be
      // written to (byte 18 of its header) is damaged.
      return code != SQLITE_READONLY_DIRECTORY && code != SQLITE_READONLY_CANTINIT;
    default:
      return true;
  }
}

bool is_corrupt(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool is_busy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string reason(int code) {
  if (code == kOtherReadingStamp) return "缓存已被另一版本的程序使用";
  if (code == SQLITE_IOERR_WRITE) return "无法写入缓存，磁盘可能已满";
  // A file made by another program, or of another layout, is damaged too
  // as far as this program can tell; an error of the disk is said as such.
  if (is_damage(code) && (code & 0xff) != SQLITE_IOERR) return "缓存文件已损坏";
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "缓存正被另一个程序占用";
    case SQLITE_FULL:
      return "磁盘已满";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "缓存文件夹不可写";
    default:
      return std::string("缓存出错: ") + sqlite3_errstr(code);
  }
}

int execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::expected<std::int64_t, int> single_integer(sqlite3* db, const char* sql) {
  Statement query(db, sql);
  if (query.prepared() != SQLITE_OK) return std::unexpected(query.prepared());
  const int code = query.step();
  if (code == SQLITE_ROW) return query.integer(0);
  if (code == SQLITE_DONE) return 0;
  return std::unexpected(code);
}

}  // namespace tarnel::store
