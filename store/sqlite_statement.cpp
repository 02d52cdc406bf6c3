// Result codes are compared on their primary part: the extended codes say
// more than the store needs.
#include "store/sqlite_statement.h"

namespace tarnel::store {

bool is_error(int code) { return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE; }

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool is_busy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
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
