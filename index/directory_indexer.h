// Walks a directory, reads every file of the chosen kinds under it (".txt"
// and ".docx" unless told otherwise) and reports the count: the routine
// behind "选择目录" and each drive of "全盘索引".
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/console.h"
#include "index/file_index.h"
#include "index/file_record.h"
#include "index/file_walk.h"
#include "index/output_sink.h"
#include "index/pass_control.h"

namespace tarnel::index {

// Records of every ".txt" path then every ".docx" path, in walk order, one per
// path whether readable or not (with other kinds chosen: the paths of each
// kind in turn, in the kinds' order). A file whose bytes are not on this machine
// (its stamp says so: an "online only" file of a sync client) is not opened,
// which would download it: its record has empty text, and it gives the lines
// of an unreadable file with the reason "文件仅在云端，未下载到本机". With `replace_set` the set becomes these
// records. Then appends "目录 '{directory}' 中已索引 {count} 个文件。\n" and
// scrolls to the end. Runs on a worker.
SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output);

// The same, with the reader's diagnostic lines handed to `diagnostics`
// instead of standard output. Files are read on several threads while the
// walk goes on, yet the lines arrive exactly as a one-file-at-a-time pass
// would give them: file by file in record order, one call at a time.
SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output,
                                       const base::LineWriter& diagnostics);

// The same under `control`: files found and read are counted as they go, and
// once a stop is requested no further file is begun. A stopped pass leaves
// the set as it was and writes no count line.
std::expected<SharedRecords, PassStopped> index_files_in_directory(const std::string& directory, bool replace_set,
                                                                   FileIndex& files, OutputSink& output,
                                                                   const base::LineWriter& diagnostics,
                                                                   const PassControl& control);

// How many threads a directory pass uses. The thread that runs the pass
// walks the tree and then reads; the others read from the start. 0 means one
// per processor core the system reports, but never fewer than two, so that on
// a single core one file waiting for the disk does not hold up the next. The
// records and lines never depend on it.
struct IndexTuning {
  unsigned threads = 0;
  // The walk that finds the files: walk_files_of_kinds when empty. A test
  // hands in one that gives stamps no disk here can give.
  std::function<void(const std::string& directory, const reader::FileKinds& kinds, const FoundPath& found,
                     const std::function<bool()>& stopped)>
      walk{};
};

// The same with the threads `tuning` asks for; for measurements.
std::expected<SharedRecords, PassStopped> index_files_in_directory(const std::string& directory, bool replace_set,
                                                                   FileIndex& files, OutputSink& output,
                                                                   const base::LineWriter& diagnostics,
                                                                   const PassControl& control,
                                                                   const IndexTuning& tuning);

}  // namespace tarnel::index
