// The text an office reader gives, line by line, never past its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnel::reader {

// Every byte, the line breaks between lines included, is counted before it
// is added; once one would pass the limit nothing more is added, and the
// text says so. However a file repeats itself, its text costs no more than
// the limit.
class BoundedText {
 public:
  explicit BoundedText(std::uint64_t limit) : limit_(limit) {}

  // Starts a line: a "\n" before every line but the first.
  bool start_line() {
    if (lines_++ == 0) return true;
    return add("\n");
  }

  bool add(std::string_view piece) {
    if (!charge(piece.size())) return false;
    text_ += piece;
    return true;
  }

  // Counts bytes that are held elsewhere for now (a cell, a note) against
  // the limit; they come in later through `add_counted`.
  bool charge(std::uint64_t bytes) {
    if (overflowed_ || bytes > limit_ - produced_) {
      overflowed_ = true;
      return false;
    }
    produced_ += bytes;
    return true;
  }
  void add_counted(std::string_view piece) {
    if (!overflowed_) text_ += piece;
  }

  bool add_repeated(char c, std::uint64_t count) {
    if (!charge(count)) return false;
    text_.append(static_cast<std::size_t>(count), c);
    return true;
  }

  bool overflowed() const { return overflowed_; }
  std::uint64_t limit() const { return limit_; }
  std::string_view view() const { return text_; }
  std::string take() { return std::move(text_); }

  // Where the text stands, to go back to when a part read halfway is read
  // again from its start.
  struct Checkpoint {
    std::size_t size;
    std::uint64_t produced;
    std::size_t lines;
    bool overflowed;
  };
  Checkpoint checkpoint() const { return {text_.size(), produced_, lines_, overflowed_}; }
  void roll_back(const Checkpoint& checkpoint) {
    text_.resize(checkpoint.size);
    produced_ = checkpoint.produced;
    lines_ = checkpoint.lines;
    overflowed_ = checkpoint.overflowed;
  }

 private:
  const std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  std::string text_;
  std::size_t lines_ = 0;
  bool overflowed_ = false;
};

// The error for a document whose text passed its limit.
inline std::string text_overflow_error(std::uint64_t limit) {
  return "文档文字过多: 超过上限 " + std::to_string(limit) + " 字节";
}

}  // namespace tarnel::reader
