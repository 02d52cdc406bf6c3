// tarnel-pdf-helper: reads PDF files for the program, one request at a
// time, over its standard input and output (reader/pdf/pdf_protocol.h).
// It runs only as the program's child, which limits its memory and time
// and replaces it when a file brings it down.
//
//   tarnel-pdf-helper [--data FOLDER] [--abort-on MARKER] [--hang-on MARKER]
//                     [--swap-on MARKER] [--log FILE]
//
// --data names poppler's data folder (default: the one shipped beside the
// program). The others are for tests: a file whose path holds the marker
// makes the helper abort, or wait forever, as a file that crashes or hangs
// poppler would; or is replaced, just before the helper opens it, by the
// file of its path with ".swap" added, as another program may replace a
// file between the program's open and the helper's. --log appends the path
// of every request to FILE, a line each.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "pdf_helper/file_access.h"
#include "pdf_helper/helper_channel.h"
#include "pdf_helper/pdf_text.h"
#include "reader/pdf/pdf_protocol.h"

namespace tarnel::pdf_helper {
namespace {

struct Options {
  std::string data_folder;
  bool data_given = false;
  std::string abort_marker;
  std::string hang_marker;
  std::string swap_marker;
  std::string log_file;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 == argc) return false;
    const char* value = argv[++i];
    if (name == "--data") {
      options.data_folder = value;
      options.data_given = true;
    } else if (name == "--abort-on") {
      options.abort_marker = value;
    } else if (name == "--hang-on") {
      options.hang_marker = value;
    } else if (name == "--swap-on") {
      options.swap_marker = value;
    } else if (name == "--log") {
      options.log_file = value;
    } else {
      return false;
    }
  }
  return true;
}

bool holds(const std::string& path, const std::string& marker) {
  return !marker.empty() && path.find(marker) != std::string::npos;
}

std::filesystem::path file_path(const std::string& path) { return std::u8string(path.begin(), path.end()); }

void append_line(const std::string& file, const std::string& line) {
  std::ofstream(file_path(file), std::ios::app | std::ios::binary) << line << '\n';
}

// Moves the file of `path` with ".swap" added over `path`, when there is one.
void replace_by_swap(const std::string& path) {
  std::error_code ignored;
  std::filesystem::rename(file_path(path + ".swap"), file_path(path), ignored);
}

// Text goes out in pieces as pages end, so that the helper never holds
// much of it; the last piece and the end of the reply go out together.
class Reply {
 public:
  explicit Reply(HelperChannel& channel) : channel_(channel) {}

  void add_text(std::string_view text) {
    pending_.append(text);
    while (pending_.size() >= reader::kPdfTextPieceBytes) {
      frames_.clear();
      append_pdf_frame(frames_, reader::PdfTag::text, std::string_view(pending_).substr(0, reader::kPdfTextPieceBytes));
      pending_.erase(0, reader::kPdfTextPieceBytes);
      if (!channel_.write_all(frames_)) std::_Exit(0);
    }
  }

  bool finish(const reader::PdfDone& done) {
    frames_.clear();
    if (!pending_.empty()) append_pdf_frame(frames_, reader::PdfTag::text, pending_);
    append_pdf_frame(frames_, reader::PdfTag::done, reader::encode_pdf_done(done));
    return channel_.write_all(frames_);
  }

  bool fail(std::string_view reason) {
    frames_.clear();
    append_pdf_frame(frames_, reader::PdfTag::failed, reason);
    return channel_.write_all(frames_);
  }

 private:
  HelperChannel& channel_;
  std::string pending_;
  std::string frames_;
};

int serve(const Options& options) {
  HelperChannel channel = HelperChannel::take_standard_streams();
  set_up_poppler(options.data_given ? options.data_folder : shipped_data_folder());
  std::string greeting;
  append_pdf_frame(greeting, reader::PdfTag::hello, reader::kPdfGreeting);
  if (!channel.write_all(greeting)) return 0;

  std::string payload;
  for (;;) {
    char header[reader::kPdfFrameHeaderBytes];
    // The program closing the channel is the way it says goodbye.
    if (!channel.read_exact(header, sizeof header)) return 0;
    const reader::PdfFrameHeader frame = reader::parse_pdf_frame_header(header);
    if (frame.tag != static_cast<char>(reader::PdfTag::request) || frame.length > reader::kPdfMaxFramePayload) {
      return 3;
    }
    payload.resize(frame.length);
    if (!channel.read_exact(payload.data(), payload.size())) return 0;
    const std::optional<reader::PdfRequest> request = reader::decode_pdf_request(payload);
    if (!request) return 3;
    if (!options.log_file.empty()) append_line(options.log_file, request->path);
    if (holds(request->path, options.abort_marker)) std::abort();
    while (holds(request->path, options.hang_marker)) std::this_thread::sleep_for(std::chrono::hours(1));
    if (holds(request->path, options.swap_marker)) replace_by_swap(request->path);

    Reply reply(channel);
    bool out_of_memory = false;
    std::expected<reader::PdfDone, std::string> done;
    try {
      done = read_pdf_text(*request, [&reply](std::string_view text) { reply.add_text(text); });
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    // After running out of memory the helper's state is not to be trusted:
    // it answers and makes way for a new one.
    if (out_of_memory) {
      reply.fail("内存不足");
      return 4;
    }
    if (!(done ? reply.finish(*done) : reply.fail(done.error()))) return 0;
  }
}

}  // namespace
}  // namespace tarnel::pdf_helper

int main(int argc, char** argv) {
  tarnel::pdf_helper::Options options;
  if (!tarnel::pdf_helper::parse(argc, argv, options)) return 2;
  // _Exit rather than returning: nothing the helper holds needs tearing
  // down, and a leak checker has nothing to say about a helper's end.
  std::_Exit(tarnel::pdf_helper::serve(options));
}
