// What the store's writer thread does with what a pass hands over: the texts
// read from disk packed into chunks and written with their entries, the
// entries of files the walk did not meet again dropped, the texts still in
// use in chunks mostly out of use written anew, the size cap kept and the
// space freed given back to the system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/file_record.h"
#include "index/kept_texts.h"

// Only pointers pass here: the program that includes the store needs no
// SQLite headers.
struct sqlite3;

namespace tarnel::store {

// What the writing needs of the store it writes for.
struct WriterHooks {
  // The reading stamp every write transaction checks the store is still
  // kept for.
  std::uint32_t reading_stamp = 0;
  // Above this many bytes of names and compressed texts, the entries of the
  // folders used longest ago go.
  std::uint64_t size_cap = 0;
  // Whether the store is closing: the writing stops at the next whole step.
  std::function<bool()> closing;
  // A failure other than another connection holding the store for longer
  // than the writer waits: the store goes out of use.
  std::function<void(int code)> failed;
  // A transaction ended: lookups read their folders anew.
  std::function<void()> wrote;
};

// Writes what a pass over `root` that ended whole with `records` leaves for
// the store; `fresh` are the records it read from disk. Each step is a
// transaction of its own, so that another program using the store gets its
// turn between them, and a step left undone is left for the next pass.
void write_pass(sqlite3* db, const WriterHooks& hooks, const std::string& root, const index::RecordBatch& records,
                const std::vector<index::FreshRead>& fresh);

// Drops the entry of `path` if it points at `chunk`: its text failed its
// checksum there.
void drop_entry(sqlite3* db, const WriterHooks& hooks, const std::string& path, std::int64_t chunk);

}  // namespace tarnel::store
