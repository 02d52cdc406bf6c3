// The writer's edits of the store's entries and chunks: entries put and
// removed, chunks added, each keeping the chunks' count of bytes in use
// right, so that a chunk goes the moment nothing points at it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>

#include "index/file_stamp.h"
#include "store/sqlite_statement.h"

namespace tarnel::store {

// One piece of the writer's work: the statements are prepared once for it.
class StoreEdits {
 public:
  explicit StoreEdits(sqlite3* db);

  int prepared() const;

  // The folder's number; 0 when it has none and `make` is false.
  std::expected<std::int64_t, int> folder(std::string_view path, bool make, std::int64_t now);

  // Drops the entry of `name` in `folder`, when it points at `chunk` if one
  // is given.
  int remove(std::int64_t folder, std::string_view name, std::optional<std::int64_t> chunk = std::nullopt);

  // Writes the entry of `name` in `folder`, in place of any it had.
  int put(std::int64_t folder, std::string_view name, const index::FileStamp& stamp, std::uint64_t sum,
          std::int64_t chunk, std::uint64_t offset, std::uint64_t length);

  // A new chunk of `text_size` bytes before compression, `live` of them in
  // use; its number.
  std::expected<std::int64_t, int> add_chunk(std::uint64_t text_size, std::uint64_t live, std::string_view data);

  // Bytes of names and compressed text given back so far.
  std::uint64_t freed() const { return freed_; }

 private:
  // An entry's chunk, offset and length, if it has one.
  std::expected<std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>>, int> entry(
      std::int64_t folder, std::string_view name);

  // The `length` bytes from `offset` in chunk `chunk`, and for a text longer
  // than a chunk in those after it, are no longer pointed at; a chunk
  // nothing points at goes.
  int lessen(std::int64_t chunk, std::int64_t offset, std::int64_t length);

  Statement folder_;
  Statement count_folder_;
  Statement new_folder_;
  Statement entry_;
  Statement put_;
  Statement remove_;
  Statement chunk_size_;
  Statement lessen_;
  Statement drop_chunk_;
  Statement add_chunk_;
  sqlite3* db_;
  std::uint64_t freed_ = 0;
};

}  // namespace tarnel::store
