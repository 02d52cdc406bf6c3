// The searchable set: snapshot semantics, whole-step operations, writers
// racing a reader.
#include "index/file_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::index {
namespace {

// The tests tell records apart by path alone: the prefix names the step that added them and the
// number gives their place, so make_records("a", 2) yields a0 then a1, and a lost, repeated or
// reordered record shows in the path list.
std::vector<FileRecord> make_records(const std::string& prefix, int n) {
  std::vector<FileRecord> out;
  for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), "text " + std::to_string(i)});
  return out;
}

std::vector<std::string> paths_of(const IndexSnapshot& snap) {
  std::vector<std::string> out;
  for (const FileRecord* r : snap.records()) out.push_back(r->path);
  return out;
}

TEST(FileIndexTest, StartsEmpty) {
  FileIndex files;
  EXPECT_TRUE(files.snapshot().empty());
  EXPECT_TRUE(files.snapshot().records().empty());
}

TEST(FileIndexTest, ReplaceClearAppendAreWholeSteps) {
  FileIndex files;
  files.replace(make_records("a", 2));
  EXPECT_EQ(paths_of(files.snapshot()), (std::vector<std::string>{"a0", "a1"}));
  files.append(make_records("b", 1));
  // An empty batch through either overload must leave the set as it was, with b0 still last.
  files.append(RecordBatch{});
  files.append(SharedRecords{});
  EXPECT_EQ(paths_of(files.snapshot()), (std::vector<std::string>{"a0", "a1", "b0"}));
  files.replace(make_records("c", 1));
  EXPECT_EQ(paths_of(files.snapshot()), (std::vector<std::string>{"c0"}));
  files.clear();
  EXPECT_TRUE(files.snapshot().empty());
  files.append(make_records("d", 1));
  EXPECT_EQ(paths_of(files.snapshot()), (std::vector<std::string>{"d0"}));
}

TEST(FileIndexTest, SnapshotKeepsOldRecordsAndSharesThem) {
  FileIndex files;
  files.replace(make_records("a", 3));
  const IndexSnapshot before = files.snapshot();
  const FileRecord* first = before.records()[0];
  // The held snapshot has to outlast each kind of change: a replace, an append and a clear.
  files.replace(make_records("b", 1));
  files.append(make_records("c", 1));
  files.clear();
  EXPECT_EQ(paths_of(before), (std::vector<std::string>{"a0", "a1", "a2"}));
  EXPECT_EQ(before.records()[0]->content, "text 0");
  // A snapshot shares the records it was given instead of copying them.
  const IndexSnapshot copy = before;
  EXPECT_EQ(copy.records()[0], first);
}

TEST(FileIndexTest, AppendKeepsEarlierBatchesInPlace) {
  FileIndex files;
  files.replace(make_records("a", 2));
  // The temporary snapshot ends with this statement, so only the address is kept; an append that
  // copied earlier records would change it.
  const FileRecord* a0 = files.snapshot().records()[0];
  files.append(make_records("b", 2));
  EXPECT_EQ(files.snapshot().records()[0], a0);
}

TEST(FileIndexTest, ConcurrentWritersNeverShowAPartialStep) {
  FileIndex files;
  constexpr int kBatch = 50;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      const std::string prefix = "w" + std::to_string(w) + "-";
      for (int round = 0; round < 300; ++round) {
        // Round 299 leaves remainder 2, so each writer's last step is a clear.
        if (round % 3 == 0) files.replace(make_records(prefix, kBatch));
        else if (round % 3 == 1) files.append(make_records(prefix, kBatch));
        else files.clear();
      }
    });
  }
  // A failed ASSERT returns from this lambda only, so the joins below still finish.
  std::thread reader([&] {
    while (!stop) {
      const IndexSnapshot snap = files.snapshot();
      const auto records = snap.records();
      ASSERT_EQ(records.size(), snap.size());
      // Every step adds or keeps whole batches of one writer, in order.
      ASSERT_EQ(records.size() % kBatch, 0u);
      // A replace by writer 0 and an append by writer 1 give 100 records: w0-0 to w0-49, then w1-0
      // to w1-49.
      for (std::size_t i = 0; i < records.size(); i += kBatch) {
        // Three characters cover "w0-", which holds only while writer numbers have one digit.
        const std::string prefix = records[i]->path.substr(0, 3);
        for (int k = 0; k < kBatch; ++k) {
          ASSERT_EQ(records[i + k]->path, prefix + std::to_string(k));
        }
      }
    }
  });
  // Writers are joined first so that the reader runs against them to the end; stop must be set
  // before joining the reader, whose loop ends on it.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  // Whichever writer finished last left the set cleared, and it must still take new records.
  files.append(make_records("z", 1));
  EXPECT_EQ(files.snapshot().records().back()->path, "z0");
}

}  // namespace
}  // namespace tarnel::index
