// The layout of the store's file: its tables, checked exactly whenever the
// file is opened and made anew in place whenever they are anything else or
// found damaged; the reading stamp every write checks in its own
// transaction; and how an entry's path splits into folder and name.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace tarnel::store {

// Texts are packed into chunks of this many bytes before compression. Small
// files' texts share one: on the many-small-files corpus each text alone
// compresses to 0.59 of its size, chunks of 1 MB to 0.42, of 2 MB to 0.40,
// of 4 MB to 0.38. A text larger than this has chunks of its own, so no
// buffer grows with a file.
inline constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

// The store's writer waits this long for another program's transaction.
inline constexpr int kWriterWaitMilliseconds = 3000;

// Bytes of kept names and compressed texts: what the size cap counts.
inline constexpr const char* kStoredBytes =
    "SELECT (SELECT total(length(data)) FROM chunks) + (SELECT total(length(name)) FROM files) + "
    "(SELECT total(length(path)) FROM folders)";

// A connection to `file` for one thread at a time, waiting `busy_milliseconds`
// for another connection's lock.
std::expected<sqlite3*, int> connect(const std::filesystem::path& file, int busy_milliseconds);

// Brings a connection's file into use for `stamp`: the write-ahead journal
// and its bounds, then the layout. A file without tables gets them; one
// whose tables, pages or marks are not exactly this program's is made anew;
// the entries of another reading stamp are dropped. SQLite's result code:
// damage (is_damage) when even the first look at the file fails.
int prepare_file(sqlite3* db, std::uint32_t stamp);

// Makes the file anew in place, empty, for `stamp`, whatever it held before
// (damaged pages, another program's tables, bytes that are no database).
// Other connections to it, in this program or another, stay usable and see
// it empty. Chunks made from then on are numbered above any made before,
// so that no chunk kept in memory is taken for a new one.
int make_anew(sqlite3* db, std::uint32_t stamp);

// Looks through the tables of folders and entries for damage that lookups
// would never meet as an error (keys out of order, which makes entries
// unfindable): SQLITE_CORRUPT when there is some.
int check_entries(sqlite3* db);

// Begins a write transaction for a program of `stamp`: kOtherReadingStamp,
// with nothing begun, when another program of another reading has taken
// the store over since it was opened.
int begin_writing(sqlite3* db, std::uint32_t stamp);

// A path's folder, with its separator, and its name.
std::pair<std::string_view, std::string_view> split_path(std::string_view path);

// The separator between a folder and its names.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The checksum kept beside each text.
std::uint64_t checksum(std::string_view text);

}  // namespace tarnel::store
