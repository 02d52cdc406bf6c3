// The store of texts read on earlier passes: one SQLite file in a folder of
// the user's own, holding per file its stamp, a checksum of its text and
// where the text lies; the texts themselves lie in chunks compressed with
// zstd, those of neighbouring files side by side. Passes look files up in it
// from several threads; what they read anew is written on a thread of the
// store's own. Any fault leaves the store out of use, never the passes; a
// damaged file is made anew.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/kept_texts.h"
#include "store/chunk_cache.h"
#include "store/pass_writer.h"

struct sqlite3;

namespace tarnel::store {

// The store's file inside its folder.
inline constexpr const char* kStoreFileName = "texts.sqlite3";

struct StoreOptions {
  // Above this many bytes of kept names and compressed texts, the entries
  // of the folders used longest ago go.
  std::uint64_t size_cap = std::uint64_t{4} << 30;
  // The reading stamp the entries are valid for (reader::kReadingStamp).
  std::uint32_t reading_stamp = 0;
};

class TextStore final : public index::KeptTexts {
 public:
  // Opens the store in `folder`, making the folder and the file as needed,
  // each readable by its user alone (make_private_folder). A file of
  // another reading stamp is emptied; one of another layout, made by
  // another program, or damaged is made anew, and its entries are then
  // checked on the writer thread: damage found there or in use puts the
  // store out of use for this run and makes it anew at once. The reason,
  // in the user's words, when the store cannot be used at all.
  static std::expected<std::unique_ptr<TextStore>, std::string> open(const std::filesystem::path& folder,
                                                                     const StoreOptions& options);

  // Closes, as close() does, and lets go of every connection.
  ~TextStore() override;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  std::optional<std::string> find(const std::string& path, const index::FileStamp& stamp) override;
  void pass_ended(const std::string& root, index::SharedRecords records,
                  std::vector<index::FreshRead> fresh) override;

  // Waits until everything handed over so far is written.
  void flush();

  // Makes the store anew, empty, whatever its file held, gives its space
  // back and puts it back in use; waits for it.
  std::expected<void, std::string> clear();

  // For the program's end, which runs no destructors: stops the writing at
  // its next whole step, dropping what waits to be written, and merges the
  // write-ahead journal into the file as far as no lookup still reads it,
  // so that the next opening does not read it again. From then on the
  // store finds nothing and writes nothing.
  void close();

  // Why the store went out of use during this run, once it has: from then on
  // it finds nothing and writes nothing, until clear() makes it anew.
  std::optional<std::string> fault() const;

  // Entries, and their bytes of path and compressed text; for tests and the
  // benchmark.
  struct Size {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
  };
  Size size();

 private:
  struct Job {
    std::function<void(sqlite3*)> work;
    // Run even when the store is out of use: making it anew, and sizing it.
    bool always = false;
  };

  TextStore(std::filesystem::path file, const StoreOptions& options, sqlite3* writer);

  struct Reader;
  struct Folder;
  struct Folders;
  // The entries of the folder `path` as of generation `now`: read by
  // `reader`, or by another thread reading them now, or read lately.
  std::shared_ptr<const Folder> folder_entries(Reader& reader, std::string_view path, std::uint64_t now);
  std::unique_ptr<Reader> take_reader();
  void give_back_reader(std::unique_ptr<Reader> reader);
  // Records SQLite's `code` as the reason the store is out of use; damage
  // makes the file anew at once, on the writer thread.
  void fail(int code);
  // Unpacks and copies the `length` bytes of text that begin `offset` bytes
  // into chunk `chunk` into `room`: done, or why not.
  enum class Copy { done, damaged, unavailable };
  Copy copy_text(Reader& reader, std::int64_t chunk, std::uint64_t offset, std::uint64_t length, char* room);
  void queue(Job job);
  void run_writer();
  // Runs `work` on the writer thread and waits for it.
  void on_writer(std::function<void(sqlite3*)> work, bool always);
  // Merges the write-ahead journal into the file and empties it, as far as
  // no reader holds it, without waiting.
  void checkpoint();

  const std::filesystem::path file_;
  const StoreOptions options_;
  WriterHooks hooks_;

  std::atomic<bool> failed_{false};
  std::atomic<bool> closed_{false};
  // Moves on whenever this store has written: a reader's entries of a
  // folder read before then are read again.
  std::atomic<std::uint64_t> generation_{0};
  ChunkCache chunks_;
  std::unique_ptr<Folders> folders_;
  mutable std::mutex fault_mutex_;
  std::string fault_;
  bool remake_queued_ = false;

  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Reader>> readers_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::condition_variable jobs_done_;
  std::deque<Job> jobs_;
  bool writing_ = false;
  bool closing_ = false;
  bool stopped_ = false;  // the writer thread has ended
  // Written since the journal was last merged; the writer thread's alone.
  bool wrote_ = false;
  sqlite3* writer_db_;
  std::jthread writer_;
};

}  // namespace tarnel::store
