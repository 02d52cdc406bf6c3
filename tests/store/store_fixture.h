// What the store's tests share: a small tree of files of every kind the
// reader meets, and one pass over a tree with or without a store, with
// everything a user would see of it gathered.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/directory_indexer.h"
#include "index/kept_texts.h"
#include "index/recording_sink.h"
#include "index/temp_directory.h"
#include "reader/reading_stamp.h"
#include "reader/zip_builder.h"
#include "store/text_store.h"

namespace tarnel::store {

using index::TempDirectory;

// Everything a pass shows: its records, the pane's calls, the diagnostic
// lines in order, and how many texts came from the store.
struct PassSeen {
  index::RecordBatch records;
  std::vector<std::string> pane;
  std::vector<std::string> diagnostics;
  std::uint64_t kept = 0;
};

inline PassSeen run_pass(const std::string& root, index::KeptTexts* kept, const index::IndexTuning& tuning = {}) {
  PassSeen seen;
  index::FileIndex files;
  index::RecordingSink sink;
  index::PassProgress progress;
  index::PassControl control;
  control.progress = &progress;
  control.kept = kept;
  const base::LineWriter diagnostics = [&seen](std::string_view line) { seen.diagnostics.emplace_back(line); };
  seen.records = **index::index_files_in_directory(root, true, files, sink, diagnostics, control, tuning);
  seen.pane = sink.calls();
  seen.kept = progress.files_kept();
  return seen;
}

// The same pass as a user sees it, without the store's count.
inline void expect_same_pass(const PassSeen& got, const PassSeen& want) {
  EXPECT_EQ(got.records, want.records);
  EXPECT_EQ(got.pane, want.pane);
  EXPECT_EQ(got.diagnostics, want.diagnostics);
}

// Waits until files written just now may be kept: a pass keeps no text of a
// file changed within its file system's time step (here one that keeps
// fractions of a second) before it was read.
inline void let_files_settle() {
  std::this_thread::sleep_for(index::kFineTimeStep + index::kClockLag + std::chrono::milliseconds(20));
}

// Printable bytes that do not compress, the same for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % 94 + 33);
  return bytes;
}

inline std::string word_document(std::string_view paragraph) {
  const std::string xml = std::string(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)") +
                          "<w:body><w:p><w:r><w:t>" + std::string(paragraph) + "</w:t></w:r></w:p></w:body></w:document>";
  return tarnel::testing::build_zip({tarnel::testing::zip_entry("word/document.xml", xml)});
}

// Text in several encodings, a Word document, files that give diagnostic
// lines (a broken document) and an empty file, at a few depths.
inline void fill_tree(const TempDirectory& tmp) {
  tmp.file("utf8.txt", "第一行 keyword\nsecond line\n");
  tmp.file("gbk.txt", std::string("\xC4\xE3\xBA\xC3\r\nkeyword\r\n"));
  tmp.file("a/utf16.txt", std::string("\xFF\xFE" "h\0i\0\n\0", 8));
  tmp.file("a/latin1.txt", std::string("caf\xE9 keyword\n"));
  tmp.file("a/empty.txt", "");
  tmp.file("a/b/doc.docx", word_document("文档 keyword"));
  tmp.file("a/b/broken.docx", "not a document at all");
  tmp.file("a/b/deep.txt", std::string(100000, 'x') + "\nkeyword\n");
  let_files_settle();
}

inline StoreOptions options() { return {.size_cap = std::uint64_t{4} << 30, .reading_stamp = reader::kReadingStamp}; }

inline std::unique_ptr<TextStore> open_store(const std::filesystem::path& folder, const StoreOptions& with = options()) {
  auto store = TextStore::open(folder, with);
  if (!store) {
    ADD_FAILURE() << "the store did not open: " << store.error();
    return nullptr;
  }
  return std::move(*store);
}

// Runs `sql` on the store's file in `folder` from outside, as another
// program would.
inline void tamper(const std::filesystem::path& folder, const char* sql) {
  sqlite3* db = nullptr;
  const std::u8string file = (folder / kStoreFileName).u8string();
  ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(file.c_str()), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The first column of the first row `sql` gives on the store's file in
// `folder`, read from outside, as text; nothing when it gives none.
inline std::optional<std::string> query_text(const std::filesystem::path& folder, const char* sql) {
  sqlite3* db = nullptr;
  const std::u8string file = (folder / kStoreFileName).u8string();
  std::optional<std::string> value;
  if (sqlite3_open_v2(reinterpret_cast<const char*>(file.c_str()), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
      value = text != nullptr ? text : "";
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return value;
}

// The same as a number; -1 when it gives none.
inline std::int64_t query_integer(const std::filesystem::path& folder, const char* sql) {
  const std::optional<std::string> text = query_text(folder, sql);
  return text ? std::stoll(*text) : -1;
}

// Writes `bytes` over the store file `file` at `offset`.
inline void poke(const std::filesystem::path& file, std::uint64_t offset, std::string_view bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Zeroes the first byte of the root page of `table` in the store file
// `file`, closed: the kind of that page, which SQLite then finds damaged.
inline void damage_root_page(const std::filesystem::path& file, const char* table) {
  const std::string query = std::string("SELECT rootpage FROM sqlite_schema WHERE name = '") + table + "'";
  const std::int64_t page = query_integer(file.parent_path(), query.c_str());
  const std::int64_t size = query_integer(file.parent_path(), "PRAGMA page_size");
  ASSERT_GT(page, 1);
  ASSERT_GT(size, 0);
  poke(file, static_cast<std::uint64_t>((page - 1) * size), std::string(1, '\0'));
}

}  // namespace tarnel::store
