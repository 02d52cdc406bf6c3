// Reading one indexed file into text: its bytes are read once, then decoded
// through the encodings in turn (plain text) or parsed (Word document).
#include "reader/text_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "reader/docx_reader.h"
#include "reader/file_kind.h"
#include "reader/text_decoding.h"

#ifdef _WIN32
#include <windows.h>

#include "base/wide_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnel::reader {
namespace {

// The encodings of a plain-text file, in the order they are tried. UTF-32
// and UTF-16 are taken only with a byte-order mark, which neither UTF-8 nor
// GBK accepts, so they come after those two.
constexpr std::array attempt_encodings{TextEncoding::utf8,
                                       TextEncoding::gbk,
                                       TextEncoding::utf32_with_byte_order_mark,
                                       TextEncoding::utf16_with_byte_order_mark,
                                       TextEncoding::latin1,
                                       TextEncoding::ansi_code_page};

// A file that cannot be read or parsed gives one line for each of the four
// attempts it always had: UTF-8, GBK, ISO-8859-1 and the ANSI code page.
// The byte-order-mark attempts add none, so the count stays what users
// and scripts reading the lines know.
constexpr std::size_t lines_per_unreadable_file = 4;

const std::string out_of_memory = "内存不足";
const std::string not_a_regular_file = "不是普通文件";

#ifdef _WIN32

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = text.empty() ? "错误代码 " + std::to_string(code) : base::to_utf8(text);
  LocalFree(buffer);
  return message;
}

// An open file, shared with writers and deleters so that indexing never gets
// in the way of the programs that own the files.
class OpenFile {
 public:
  static std::expected<OpenFile, std::string> open(const std::string& path) {
    const HANDLE handle =
        CreateFileW(base::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected("无法打开文件: " + system_message(GetLastError()));
    OpenFile file(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(not_a_regular_file);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) return std::unexpected("无法读取文件信息: " + system_message(GetLastError()));
    file.size_ = static_cast<std::uint64_t>(size.QuadPart);
    return file;
  }

  OpenFile(OpenFile&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes; 0 means the end of the file.
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t count) {
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
    if (!ReadFile(handle_, into, asked, &got, nullptr)) {
      return std::unexpected("读取文件失败: " + system_message(GetLastError()));
    }
    return got;
  }

 private:
  explicit OpenFile(HANDLE handle) : handle_(handle) {}
  HANDLE handle_;
  std::uint64_t size_ = 0;
};

#else

std::string system_message(int code) { return std::generic_category().message(code); }

// An open regular file. O_NONBLOCK keeps a FIFO or device that happens to be
// named like a text file from stalling the walk at open; fstat then turns it
// away before any read.
class OpenFile {
 public:
  static std::expected<OpenFile, std::string> open(const std::string& path) {
    int descriptor;
    do {
      descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::unexpected("无法打开文件: " + system_message(errno));
    OpenFile file(descriptor);
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return std::unexpected("无法读取文件信息: " + system_message(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_regular_file);
    file.size_ = static_cast<std::uint64_t>(status.st_size);
    return file;
  }

  OpenFile(OpenFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes; 0 means the end of the file.
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t count) {
    for (;;) {
      const ssize_t got = ::read(descriptor_, into, std::min<std::size_t>(count, std::size_t{1} << 30));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected("读取文件失败: " + system_message(errno));
    }
  }

 private:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
  std::uint64_t size_ = 0;
};

#endif

// Reads until `size` bytes are in or the file ends; returns how many are. A regular file reads
// short only at its end, so once `known` bytes (its length when opened)
// are in, a short read is taken as the end rather than asked again.
std::expected<std::size_t, std::string> read_into(OpenFile& file, char* into, std::size_t size,
                                                  std::size_t known = 0) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t asked = size - filled;
    const std::expected<std::size_t, std::string> got = file.read_some(into + filled, asked);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
    if (filled >= known && *got < asked) break;
  }
  return filled;
}

// The whole file in one buffer sized from the file's length, so the common
// case allocates once, never copies and takes one read: a byte more than
// the length is asked for, and a file that gives back just its length has
// ended. A file that grew since its length was taken (or reports none, as
// some special files do) is read on to its end.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  try {
    std::expected<OpenFile, std::string> file = OpenFile::open(path);
    if (!file) return std::unexpected(file.error());
    std::string bytes;
    if (file->size() > bytes.max_size()) return std::unexpected(out_of_memory);
    std::expected<std::size_t, std::string> filled;
    const auto size = static_cast<std::size_t>(file->size());
    if (size == bytes.max_size()) return std::unexpected(out_of_memory);
    // Fills up to the length asked for, not to the size handed to the
    // operation: libstdc++ may hand over a larger one.
    bytes.resize_and_overwrite(size + 1, [&](char* into, std::size_t) {
      filled = read_into(*file, into, size + 1, size);
      return filled.value_or(0);
    });
    if (!filled) return std::unexpected(filled.error());
    if (bytes.size() > file->size()) {
      std::array<char, 64 * 1024> more;
      for (;;) {
        const std::expected<std::size_t, std::string> got = read_into(*file, more.data(), more.size());
        if (!got) return std::unexpected(got.error());
        bytes.append(more.data(), *got);
        if (*got < more.size()) break;
      }
    }
    release_spare_capacity(bytes);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory);
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory);
  }
}

// Reads one file. `with_decoder(decode, report_every_attempt)` calls
// `decode` with the decoder for plain text, which is only asked for once the
// file's bytes are in.
template <typename WithDecoder>
std::string read_with(const std::string& filepath, const base::LineWriter& diagnostics, WithDecoder&& with_decoder) {
  const FileKind kind = file_kind(filepath);
  if (kind == FileKind::other) return {};

  const auto report = [&](std::string_view error) {
    std::string line = "读取文件时出错: ";
    line.append(filepath).append(", 错误: ").append(error);
    diagnostics(line);
  };
  // The bytes are read and a document parsed only once: a failure there
  // would fail every attempt alike, so it is reported once per attempt.
  const auto report_every_attempt = [&](std::string_view error) {
    for (std::size_t line = 0; line < lines_per_unreadable_file; ++line) report(error);
  };

  std::expected<std::string, std::string> bytes = read_whole_file(filepath);
  if (!bytes) {
    report_every_attempt(bytes.error());
    return {};
  }

  if (kind == FileKind::word) {
    std::expected<std::string, std::string> text = read_docx_text(*bytes);
    if (!text) {
      report_every_attempt(text.error());
      return {};
    }
    release_spare_capacity(*text);
    return std::move(*text);
  }
  return with_decoder([&](TextDecoder& decoder) { return decode_plain_text(std::move(*bytes), decoder, report); },
                      report_every_attempt);
}

}  // namespace

std::string decode_plain_text(std::string bytes, TextDecoder& decoder,
                              const std::function<void(std::string_view error)>& report) {
  for (const TextEncoding encoding : attempt_encodings) {
    std::expected<std::string, DecodeFailure> text = decoder.decode(bytes, encoding);
    if (text) return std::move(*text);
    if (!text.error().bytes_invalid) report(text.error().description);
  }
  return {};
}

std::string read_file(const std::string& filepath, const base::LineWriter& diagnostics, TextDecoder& decoder) {
  return read_with(filepath, diagnostics, [&decoder](const auto& decode, const auto&) { return decode(decoder); });
}

std::string read_file(const std::string& filepath, const base::LineWriter& diagnostics) {
  return read_with(filepath, diagnostics, [](const auto& decode, const auto& report_every_attempt) {
    std::expected<LentDecoder, DecodeFailure> lent = LentDecoder::take();
    if (!lent) {
      report_every_attempt(lent.error().description);
      return std::string();
    }
    return decode(**lent);
  });
}

std::string read_file(const std::string& filepath) {
  return read_file(filepath, base::stdout_lines());
}

}  // namespace tarnel::reader
