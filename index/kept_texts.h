// Texts of files read on earlier passes, kept between runs by a store the
// caller opens (store/); a pass takes a file's text from it instead of
// opening the file when the file's stamp is the one it was read under.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "index/file_record.h"
#include "index/file_stamp.h"

namespace tarnel::index {

// A file a pass read from disk rather than took from the store.
struct FreshRead {
  std::size_t record = 0;  // its place in the pass's records
  FileStamp stamp;         // the walk's stamp of it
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

}  // namespace tarnel::index
