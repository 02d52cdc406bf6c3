// tarnel-doc-text FILE...: prints the text of each Word 97–2003 document
// named, as a command-line tool of its own would (its bytes from disk, the
// reader, the text to standard output), so that it can be timed one process
// per file beside antiword and catdoc (bench/run-doc-bench). Linked with
// the reader alone, as such a tool would be.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "reader/ole2/doc_reader.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const auto text = tarnel::reader::read_doc_text(bytes);
    if (!text) {
      std::fprintf(stderr, "%s: %s\n", argv[i], text.error().c_str());
      status = 1;
      continue;
    }
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fputc('\n', stdout);
  }
  return status;
}
