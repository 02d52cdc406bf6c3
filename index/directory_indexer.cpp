// The directory pass: one walk, then every file read in order on this worker.
#include "index/directory_indexer.h"

#include <string>
#include <utility>

#include "index/file_walk.h"
#include "index/text_reader.h"

namespace tarnel::index {

SharedRecords index_files_in_directory(const std::string& directory, bool replace_set,
                                       FileIndex& files, OutputSink& output) {
  FoundFiles found = find_text_and_word_files(directory);
  std::vector<FileRecord> records;
  records.reserve(found.text.size() + found.word.size());
  for (auto* paths : {&found.text, &found.word}) {
    for (std::string& path : *paths) {
      std::string content = read_file(path);
      records.push_back({std::move(path), std::move(content)});
    }
  }
  auto shared = std::make_shared<const RecordBatch>(std::move(records));
  if (replace_set) files.replace(shared);
  output.append_output("目录 '" + directory + "' 中已索引 " + std::to_string(shared->size()) + " 个文件。\n");
  output.scroll_to_end();
  return shared;
}

}  // namespace tarnel::index
