// The store of texts read: passes with it show exactly what passes without
// it show, whatever changed on disk; it notices every change its stamps can
// see; it keeps its size, its privacy and its root's entries in order.
#include "store/text_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "index/file_time_windows.h"
#else
#include <sys/stat.h>
#endif

#include "index/walked_files.h"
#include "store_fixture.h"

namespace tarnel::store {
namespace {

namespace fs = std::filesystem;

// Runs `sql` on the store's file from outside, as another program would.
void tamper(const fs::path& folder, const char* sql) {
  sqlite3* db = nullptr;
  const std::u8string file = (folder / kStoreFileName).u8string();
  ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(file.c_str()), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

void shift_modified(const std::string& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::last_write_time(path) + by);
}

TEST(TextStoreTest, PassesWithTheStoreOffEmptyFullOrPartlyStaleShowTheSame) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  const PassSeen without = run_pass(tree.path(), nullptr);
  ASSERT_EQ(without.records.size(), 8u);
  ASSERT_FALSE(without.diagnostics.empty());  // the broken document's lines

  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  const PassSeen empty = run_pass(tree.path(), store.get());
  expect_same_pass(empty, without);
  EXPECT_EQ(empty.kept, 0u);
  store->flush();
  // Every file read without a diagnostic line is kept; the broken one is not.
  EXPECT_EQ(store->size().entries, 7u);

  const PassSeen full = run_pass(tree.path(), store.get());
  expect_same_pass(full, without);
  EXPECT_EQ(full.kept, 7u);

  // After a restart, from the file alone.
  store.reset();
  store = open_store(cache.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, 7u);

  tree.file("utf8.txt", "第一行 changed keyword\n");
  tree.file("a/b/doc.docx", word_document("另一个 keyword"));
  const PassSeen stale_without = run_pass(tree.path(), nullptr);
  const PassSeen stale = run_pass(tree.path(), store.get());
  expect_same_pass(stale, stale_without);
  EXPECT_EQ(stale.kept, 5u);
}

// Texts of every small length, where a string's own buffer ends and a
// growing one doubles, and around the size of the chunks the store packs
// texts into: those that fill one, pass its end, or need several of their
// own. Every one comes back whole from a store filled by one pass, from a
// store opened anew, and after a few of them changed.
TEST(TextStoreTest, TextsOfEveryLengthComeBackWhole) {
  TempDirectory tree;
  TempDirectory cache;
  constexpr std::size_t kChunk = std::size_t{2} << 20;
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 70; ++length) lengths.push_back(length);
  for (std::size_t length : {kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 7, kChunk / 2 + 3}) lengths.push_back(length);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    std::string text = random_bytes(lengths[i], static_cast<unsigned>(i));
    tree.file("t/" + std::to_string(i / 20) + "/" + std::to_string(i) + ".txt", text);
  }
  const PassSeen without = run_pass(tree.path(), nullptr);
  ASSERT_EQ(without.records.size(), lengths.size());
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  run_pass(tree.path(), store.get());
  store->flush();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const PassSeen full = run_pass(tree.path(), store.get());
    expect_same_pass(full, without);
    EXPECT_EQ(full.kept, lengths.size());
    store.reset();
    store = open_store(cache.path());
    ASSERT_TRUE(store);
  }
  tree.file("t/0/3.txt", "three\n");
  tree.file("t/3/70.txt", random_bytes(kChunk + 5, 99));
  const PassSeen changed = run_pass(tree.path(), store.get());
  expect_same_pass(changed, run_pass(tree.path(), nullptr));
  EXPECT_EQ(changed.kept, lengths.size() - 2);
  store->flush();
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, lengths.size());
}

// Files rewritten round after round leave the chunks their old texts were
// in less and less in use; such a chunk's texts still in use are written
// anew and the chunk goes, so the store does not grow with the rounds.
TEST(TextStoreTest, ChunksLeftMostlyUnusedAreWrittenAnew) {
  TempDirectory tree;
  TempDirectory cache;
  constexpr unsigned kFiles = 30;
  for (unsigned i = 0; i < kFiles; ++i) tree.file("f/" + std::to_string(i) + ".txt", random_bytes(3000, i));
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  run_pass(tree.path(), store.get());
  store->flush();
  const std::uint64_t first = store->size().bytes;
  for (unsigned round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    // A third never changes: without the rewriting, the chunk of the first
    // pass would keep them, a third in use, for ever.
    for (unsigned i = 1 + round % 2; i < kFiles; i += 3) {
      tree.file("f/" + std::to_string(i) + ".txt", random_bytes(3000, 1000 * round + i));
    }
    const PassSeen after = run_pass(tree.path(), store.get());
    expect_same_pass(after, run_pass(tree.path(), nullptr));
    EXPECT_EQ(after.kept, kFiles - kFiles / 3);
    store->flush();
    EXPECT_LE(store->size().bytes, first * 2);
  }
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, kFiles);
  sqlite3* db = nullptr;
  const std::u8string file = (fs::path(cache.path()) / kStoreFileName).u8string();
  ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(file.c_str()), &db), SQLITE_OK);
  sqlite3_stmt* sparse = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM chunks WHERE live * 2 < text_size", -1, &sparse, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(sparse), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(sparse, 0), 0);
  sqlite3_finalize(sparse);
  sqlite3_close(db);
}

// Each change to the tree after a pass that filled the store; the next pass
// must show the tree as it is now, and takes from the store only the files
// left as they were.
TEST(TextStoreTest, EveryChangeTheStampsSeeIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const TempDirectory&)> change;
    std::uint64_t kept;
  };
  const std::vector<Case> cases{
      {"nothing", [](const TempDirectory&) {}, 7},
      {"same size, new content and time",
       [](const TempDirectory& tree) {
         const std::string path = tree.file("utf8.txt", "第一行 KEYWORD\nSECOND LINE\n");
         shift_modified(path, std::chrono::seconds(5));
       },
       6},
      {"grown", [](const TempDirectory& tree) { tree.file("a/latin1.txt", "caf\xE9 keyword\nmore\n"); }, 6},
      {"shrunk", [](const TempDirectory& tree) { tree.file("a/b/deep.txt", "x\n"); }, 6},
      {"deleted", [](const TempDirectory& tree) { fs::remove(tree.at("gbk.txt")); }, 6},
      {"renamed", [](const TempDirectory& tree) { fs::rename(tree.at("gbk.txt"), tree.at("a/gbk2.txt")); }, 6},
#ifndef _WIN32
      // Windows stamps have no inode or change time: there this is the known
      // limit, tested below.
      {"replaced by another file of the same size and time",
       [](const TempDirectory& tree) {
         const fs::file_time_type time = fs::last_write_time(tree.at("utf8.txt"));
         const std::string other = tree.file("other", "第一行 KEYWORD\nSECOND LINE\n");
         fs::last_write_time(other, time);
         fs::rename(other, tree.at("utf8.txt"));
       },
       6},
#else
      // A Windows stamp is the size and the last-write FILETIME, kept whole:
      // one 100 ns tick is a change, whatever the content.
      {"one tick later, same size and content",
       [](const TempDirectory& tree) {
         const std::string path = tree.at("gbk.txt");
         const std::uint64_t written = index::last_write_ticks(path);
         index::set_last_write_ticks(path, written + 1);
         ASSERT_EQ(index::last_write_ticks(path), written + 1);
       },
       6},
#endif
      {"new file", [](const TempDirectory& tree) { tree.file("a/new.txt", "new keyword\n"); }, 7},
      {"a broken document mended",
       [](const TempDirectory& tree) { tree.file("a/b/broken.docx", word_document("mended")); }, 7},
      {"a document broken",
       [](const TempDirectory& tree) { tree.file("a/b/doc.docx", "no longer a document"); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory tree;
    TempDirectory cache;
    fill_tree(tree);
    auto store = open_store(cache.path());
    ASSERT_TRUE(store);
    run_pass(tree.path(), store.get());
    store->flush();
    c.change(tree);
    const PassSeen after = run_pass(tree.path(), store.get());
    expect_same_pass(after, run_pass(tree.path(), nullptr));
    EXPECT_EQ(after.kept, c.kept);
    // And what the store learnt from that pass holds on the next.
    store->flush();
    expect_same_pass(run_pass(tree.path(), store.get()), run_pass(tree.path(), nullptr));
  }
}

// The known limit: a file rewritten with the same stamp is taken as
// unchanged. On Windows that is the real walk over a file rewritten with
// its size and last-write time put back. Elsewhere the change time gives
// such a file away, so a walk that reports the first stamp again stands
// for it, as on a system that keeps no change time.
TEST(TextStoreTest, AFileRewrittenUnderTheSameStampKeepsItsOldText) {
  TempDirectory tree;
  TempDirectory cache;
  tree.file("note.txt", "old text\n");
  const index::WalkedFiles first = index::walk_files(tree.path());
  ASSERT_EQ(first.stamps.size(), 1u);
  index::IndexTuning tuning;
#ifdef _WIN32
  const std::uint64_t written = index::last_write_ticks(tree.at("note.txt"));
  const auto rewrite = [&] {
    tree.file("note.txt", "new text\n");
    index::set_last_write_ticks(tree.at("note.txt"), written);
    ASSERT_EQ(index::walk_files(tree.path()).stamps, first.stamps);
  };
#else
  tuning.walk = [&first](const std::string&, const reader::FileKinds&, const index::FoundPath& found,
                         const std::function<bool()>&) {
    std::string path = first.stamps[0].first;
    found(0, std::move(path), first.stamps[0].second);
  };
  const auto rewrite = [&] { tree.file("note.txt", "new text\n"); };
#endif
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  run_pass(tree.path(), store.get(), tuning);
  store->flush();
  rewrite();

  const PassSeen after = run_pass(tree.path(), store.get(), tuning);
  ASSERT_EQ(after.records.size(), 1u);
  EXPECT_EQ(after.records[0].content, "old text\n");
  EXPECT_EQ(after.kept, 1u);
}

// A store file damaged between runs, or made by something else: a pass
// with whatever opens shows what a pass without a store shows, and within
// two runs the store is in use again.
TEST(TextStoreTest, ADamagedStoreNeverChangesWhatAPassShowsAndMendsItself) {
  using Damage = std::function<void(const fs::path& file)>;
  const auto truncate_to = [](double fraction, std::uintmax_t at_least) {
    return Damage([=](const fs::path& file) {
      const auto size = fs::file_size(file);
      fs::resize_file(file, std::min(size, std::max<std::uintmax_t>(at_least, static_cast<std::uintmax_t>(size * fraction))));
    });
  };
  const auto overwrite_at = [](double fraction, unsigned seed) {
    return Damage([=](const fs::path& file) {
      const auto size = fs::file_size(file);
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(std::min<double>(size - 64, size * fraction)));
      const std::string noise = random_bytes(64, seed);
      out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    });
  };
  struct Case {
    const char* name;
    Damage damage;
  };
  const std::vector<Case> cases{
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
  };
  TempDirectory tree;
  fill_tree(tree);
  const PassSeen without = run_pass(tree.path(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory cache;
    {
      auto store = open_store(cache.path());
      ASSERT_TRUE(store);
      run_pass(tree.path(), store.get());
      store->flush();
      ASSERT_EQ(store->size().entries, 7u);
    }
    c.damage(fs::path(cache.path()) / kStoreFileName);
    for (int run = 0; run < 2; ++run) {
      auto store = TextStore::open(cache.path(), options());
      if (!store) continue;
      expect_same_pass(run_pass(tree.path(), store->get()), without);
      expect_same_pass(run_pass(tree.path(), store->get()), without);
      // Closing drops what is not written yet.
      (*store)->flush();
    }
    auto store = open_store(cache.path());
    ASSERT_TRUE(store);
    const PassSeen mended = run_pass(tree.path(), store.get());
    expect_same_pass(mended, without);
    EXPECT_EQ(mended.kept, 7u);
  }
}

TEST(TextStoreTest, AnotherReadingStampEmptiesTheStore) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  {
    auto older = open_store(cache.path());
    ASSERT_TRUE(older);
    run_pass(tree.path(), older.get());
    older->flush();
    ASSERT_EQ(older->size().entries, 7u);
  }
  StoreOptions newer = options();
  newer.reading_stamp += 1;
  auto store = open_store(cache.path(), newer);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size().entries, 0u);
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, 0u);
  store->flush();
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, 7u);
}

TEST(TextStoreTest, AFolderThatCannotBeMadeLeavesTheStoreOutOfUse) {
  TempDirectory tmp;
  const std::string file = tmp.file("plain-file", "x");
  for (const fs::path& folder : {fs::path(file), fs::path(file) / "store"}) {
    SCOPED_TRACE(folder.string());
    const auto store = TextStore::open(folder, options());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "缓存文件夹不可写");
  }
}

TEST(TextStoreTest, AChecksumMismatchDropsTheEntryAndTheFileIsRead) {
  TempDirectory tree;
  TempDirectory cache;
  tree.file("one.txt", "one\n");
  tree.file("two.txt", "two\n");
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  run_pass(tree.path(), store.get());
  store->flush();
  // Each entry pointed at the other's text: the two texts of four bytes lie
  // side by side in one chunk.
  tamper(cache.path(), "UPDATE files SET offset = 4 - offset");
  const PassSeen after = run_pass(tree.path(), store.get());
  expect_same_pass(after, run_pass(tree.path(), nullptr));
  EXPECT_EQ(after.kept, 0u);
  store->flush();
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, 2u);
}

#ifndef _WIN32
TEST(TextStoreTest, OnlyItsUserCanReadTheStore) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  const fs::path folder = fs::path(cache.path()) / "tarnel-text-search";
  auto store = open_store(folder);
  ASSERT_TRUE(store);
  run_pass(tree.path(), store.get());
  store->flush();
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(fs::exists(folder / (std::string(kStoreFileName) + "-wal")));
}
#endif

TEST(TextStoreTest, AWalkDropsTheEntriesBelowItsRootItDidNotMeet) {
  TempDirectory tree;
  TempDirectory cache;
  tree.file("a/x.txt", "x\n");
  tree.file("a/y.txt", "y\n");
  tree.file("ab/z.txt", "z\n");  // beside "a", not below it
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  run_pass(tree.at("a"), store.get());
  run_pass(tree.at("ab"), store.get());
  store->flush();
  ASSERT_EQ(store->size().entries, 3u);
  fs::remove(tree.at("a/x.txt"));
  run_pass(tree.at("a"), store.get());
  store->flush();
  EXPECT_EQ(store->size().entries, 2u);
  EXPECT_EQ(run_pass(tree.at("ab"), store.get()).kept, 1u);
  EXPECT_EQ(run_pass(tree.at("a"), store.get()).kept, 1u);
}

TEST(TextStoreTest, AboveItsCapTheEntriesUsedLongestAgoGo) {
  TempDirectory tree;
  TempDirectory cache;
  for (unsigned i = 0; i < 5; ++i) {
    tree.file("old/" + std::to_string(i) + ".txt", random_bytes(10000, i));
    tree.file("new/" + std::to_string(i) + ".txt", random_bytes(10000, 100 + i));
  }
  StoreOptions small = options();
  small.size_cap = 80000;  // room for one folder's texts, not two
  auto store = open_store(cache.path(), small);
  ASSERT_TRUE(store);
  run_pass(tree.at("old"), store.get());
  store->flush();
  ASSERT_EQ(store->size().entries, 5u);
  tamper(cache.path(), "UPDATE folders SET used = 1");
  run_pass(tree.at("new"), store.get());
  store->flush();
  EXPECT_LE(store->size().bytes, small.size_cap);
  EXPECT_EQ(run_pass(tree.at("new"), store.get()).kept, 5u);
  EXPECT_LT(run_pass(tree.at("old"), store.get()).kept, 5u);
}

TEST(TextStoreTest, ClearingEmptiesTheStore) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  run_pass(tree.path(), store.get());
  store->flush();
  ASSERT_EQ(store->size().entries, 7u);
  ASSERT_TRUE(store->clear());
  EXPECT_EQ(store->size().entries, 0u);
  const PassSeen after = run_pass(tree.path(), store.get());
  expect_same_pass(after, run_pass(tree.path(), nullptr));
  EXPECT_EQ(after.kept, 0u);
}

// A directory pass beside a pass over the tree that holds it, both on one
// store, again and again.
TEST(TextStoreTest, TwoPassesAtOnceShareTheStore) {
  TempDirectory tree;
  TempDirectory cache;
  fill_tree(tree);
  const PassSeen whole = run_pass(tree.path(), nullptr);
  const PassSeen part = run_pass(tree.at("a"), nullptr);
  auto store = open_store(cache.path());
  ASSERT_TRUE(store);
  for (int round = 0; round < 4; ++round) {
    PassSeen got_whole;
    PassSeen got_part;
    {
      std::jthread first([&] { got_whole = run_pass(tree.path(), store.get()); });
      std::jthread second([&] { got_part = run_pass(tree.at("a"), store.get()); });
    }
    expect_same_pass(got_whole, whole);
    expect_same_pass(got_part, part);
  }
  store->flush();
  EXPECT_EQ(run_pass(tree.path(), store.get()).kept, 7u);
}

}  // namespace
}  // namespace tarnel::store
