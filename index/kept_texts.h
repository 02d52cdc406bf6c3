// Texts of files read on earlier passes, kept between runs by a store the
// caller opens (store/); a pass takes a file's text from it instead of
// opening the file when the file's stamp is the one it was read under.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/file_record.h"
#include "index/file_stamp.h"
#include "reader/open_file.h"

namespace tarnel::index {

// A file a pass read from disk rather than took from the store.
struct FreshRead {
  std::size_t record = 0;  // its place in the pass's records
  FileStamp stamp;         // the stamp its text may be kept under (stamp_to_keep); unknown when it may not
  bool clean = false;      // the read wrote no diagnostic line
};

class KeptTexts {
 public:
  virtual ~KeptTexts() = default;

  // The text kept for `path` if it was read under exactly `stamp` and still
  // passes its checksum; nothing otherwise. Called from several reading
  // threads at once; never waits on a writer for long.
  virtual std::optional<std::string> find(const std::string& path, const FileStamp& stamp) = 0;

  // A pass over `root` ended whole with `records`, of which `fresh` were
  // read from disk. The store keeps the clean ones whose stamp is known,
  // drops what it held for the others, and drops its entries under `root`
  // whose paths are not among `records`. Returns at once: the work is done
  // on a thread of the store's own, which holds `records` until then.
  virtual void pass_ended(const std::string& root, SharedRecords records, std::vector<FreshRead> fresh) = 0;
};

// Whether a file may be looked up in or written to a store: its stamp must
// say when it last changed, and a file whose bytes are elsewhere is never
// opened, so never kept.
inline bool keepable(const FileStamp& stamp) { return stamp.known && !stamp.remote_only; }

// The step of a file system's times where the platform does not name it:
// FAT's two seconds where a file's times have no fraction of a second,
// else exFAT's 10 ms, the coarsest of those that keep fractions.
inline constexpr std::chrono::milliseconds kWholeSecondTimeStep{2000};
inline constexpr std::chrono::milliseconds kFineTimeStep{10};
// How far the clock file systems stamp files with (the system's tick) may
// lag the one read just before a file is opened.
inline constexpr std::chrono::milliseconds kClockLag{20};

// The stamp under which the text read from the file described by `opened`
// may be kept: that file's own, so that a path that led to another file
// between the walk and the read never keeps that file's text under the
// walk's stamp. Unknown when no file was opened, or when the file changed
// too lately: a rewrite within the step of its file system's times (two
// seconds where its times have no fraction of a second, the platform's
// named step or `least_time_step` ticks where larger; and kClockLag more)
// could leave its stamp as it is, and the store would serve the old text
// for ever.
FileStamp stamp_to_keep(const reader::OpenedStatus& opened, std::int64_t least_time_step = 0);

}  // namespace tarnel::index
