// What the store's tests share: a small tree of files of every kind the
// reader meets, and one pass over a tree with or without a store, with
// everything a user would see of it gathered.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// One pass over `root` under `control` (its progress and store set here).
inline PassSeen run_pass_with(const std::string& root, index::KeptTexts* kept, index::PassControl control,
                              const index::IndexTuning& tuning = {}) {
  PassSeen seen;
  index::FileIndex files;
  index::RecordingSink sink;
  index::PassProgress progress;
  control.progress = &progress;
  control.kept = kept;
  const base::LineWriter diagnostics = [&seen](std::string_view line) { seen.diagnostics.emplace_back(line); };
  seen.records = **index::index_files_in_directory(root, true, files, sink, diagnostics, control, tuning);
  seen.pane = sink.calls();
  seen.kept = progress.files_kept();
  return seen;
}

inline PassSeen run_pass(const std::string& root, index::KeptTexts* kept, const index::IndexTuning& tuning = {}) {
  return run_pass_with(root, kept, {}, tuning);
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

// A way of damaging the closed store file `file`, or of putting something
// else in its place, as a failing disk, a crash of another program or
// another program's database would.
struct StoreDamage {
  using Damage = std::function<void(const std::filesystem::path& file)>;
  const char* name;
  Damage damage;
};

// Every kind of damage the store must survive and mend, on a store filled
// from fill_tree.
inline std::vector<StoreDamage> store_damages() {
  namespace fs = std::filesystem;
  const auto truncate_to = [](double fraction, std::uintmax_t at_least) {
    return StoreDamage::Damage([=](const fs::path& file) {
      const auto size = fs::file_size(file);
      const auto cut = std::max<std::uintmax_t>(at_least, static_cast<std::uintmax_t>(size * fraction));
      fs::resize_file(file, std::min(size, cut));
    });
  };
  const auto overwrite_at = [](double fraction, unsigned seed) {
    return StoreDamage::Damage([=](const fs::path& file) {
      const auto size = fs::file_size(file);
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(std::min<double>(size - 64, size * fraction)));
      const std::string noise = random_bytes(64, seed);
      out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    });
  };
  return {
      {"emptied", truncate_to(0, 0)},
      {"cut after its header", truncate_to(0, 100)},
      {"cut after its first page", truncate_to(0, 4096)},
      {"cut in half", truncate_to(0.5, 0)},
      {"cut by one byte", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); }},
      {"noise over its header", overwrite_at(0, 1)},
      {"noise at byte 100", overwrite_at(100.0 / 1e9, 2)},
      {"noise a quarter in", overwrite_at(0.25, 3)},
      {"noise in the middle", overwrite_at(0.5, 4)},
      {"noise at the end", overwrite_at(1, 5)},
      {"not a database", [](const fs::path& file) { std::ofstream(file, std::ios::binary) << "hello\n"; }},
      {"another layout",
       [](const fs::path& file) {
         tamper(file.parent_path(), "DROP TABLE files; CREATE TABLE files(x); PRAGMA user_version=7");
       }},
      {"another program's database",
       [](const fs::path& file) {
         fs::remove(file);
         tamper(file.parent_path(), "CREATE TABLE notes(a, b); INSERT INTO notes VALUES(1, 2)");
       }},
      {"texts that fail their checksum",
       [](const fs::path& file) { tamper(file.parent_path(), "UPDATE files SET checksum = checksum + 1"); }},
      {"texts swapped between files",
       [](const fs::path& file) {
         tamper(file.parent_path(),
                "UPDATE files SET (chunk, offset, length) = "
                "(SELECT chunk, offset, length FROM files WHERE length > 0 ORDER BY length LIMIT 1)");
       }},
      {"texts that do not unpack",
       [](const fs::path& file) { tamper(file.parent_path(), "UPDATE chunks SET data = x'0102030405'"); }},
      {"a huge text size", [](const fs::path& file) { tamper(file.parent_path(), "UPDATE files SET length = 1 << 40"); }},
      {"a huge chunk", [](const fs::path& file) { tamper(file.parent_path(), "UPDATE chunks SET text_size = 1 << 40"); }},
      {"texts that point past their chunk",
       [](const fs::path& file) { tamper(file.parent_path(), "UPDATE files SET offset = offset + 1000000"); }},
      {"chunks gone", [](const fs::path& file) { tamper(file.parent_path(), "DELETE FROM chunks"); }},
      {"a view named like a table",
       [](const fs::path& file) {
         tamper(file.parent_path(), "DROP TABLE files; CREATE VIEW files AS SELECT 1 AS folder, 2 AS name");
       }},
      {"a full-text table named like a table",
       [](const fs::path& file) {
         // A SQLite without FTS5 (the Windows build's) cannot make one; it
         // is written into the schema as such a SQLite finds it in a file
         // another program made.
         tamper(file.parent_path(),
                sqlite3_compileoption_used("ENABLE_FTS5")
                    ? "DROP TABLE files; CREATE VIRTUAL TABLE files USING fts5(folder, name)"
                    : "DROP TABLE files; PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES"
                      "('table', 'files', 'files', 0, 'CREATE VIRTUAL TABLE files USING fts5(folder, name)')");
       }},
      {"a column more under this program's marks",
       [](const fs::path& file) { tamper(file.parent_path(), "ALTER TABLE facts ADD COLUMN extra"); }},
      {"a header that forbids writing", [](const fs::path& file) { poke(file, 18, "\x03"); }},
      {"a statement of the schema damaged",
       [](const fs::path& file) {
         std::ifstream in(file, std::ios::binary);
         const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         const std::size_t at = bytes.find("checksum INTEGER NOT NULL");
         ASSERT_NE(at, std::string::npos);
         poke(file, at + 3, "\x01");
       }},
      {"the root page of the entries damaged", [](const fs::path& file) { damage_root_page(file, "files"); }},
      {"the root page of the chunks damaged", [](const fs::path& file) { damage_root_page(file, "chunks"); }},
      {"the root page of the folders damaged", [](const fs::path& file) { damage_root_page(file, "folders"); }},
  };
}

}  // namespace tarnel::store
