// The store's few words with SQLite: result codes sorted into what they
// mean for the store, and a prepared statement that cleans up after itself.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnel::store {

// Not SQLite's: another program, whose reading differs, took the store
// over for its own texts.
inline constexpr int kOtherReadingStamp = -1;

// A failure, rather than a row or the end of the rows.
bool is_error(int code);
// A failure that says the file is not what this program made of it: any
// but another connection holding it, a full disk, a lack of memory or of
// descriptors, or another program's reading stamp. Such a file is made
// anew.
bool is_damage(int code);
// Damage SQLite found in the file's own pages, as against a row that is
// simply gone.
bool is_corrupt(int code);
// Another connection holds what was asked for.
bool is_busy(int code);

// Why the store is out of use after a failure with `code`, in the user's
// words.
std::string reason(int code);

// SQLite keeps 64-bit signed integers; the unsigned stamp fields go in bit
// for bit.
inline std::int64_t as_column(std::uint64_t value) { return static_cast<std::int64_t>(value); }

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
  // Makes the statement ready for another use.
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // Steps to the end and makes the statement ready for another use.
  int run() {
    const int code = step();
    reset();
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

// Runs `sql`, statements and all; SQLite's result code.
int execute(sqlite3* db, const char* sql);

// A query's first column of its first row, 0 when it has none.
std::expected<std::int64_t, int> single_integer(sqlite3* db, const char* sql);

}  // namespace tarnel::store
