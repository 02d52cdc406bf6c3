// Text built line by line as the binary document readers give it: "\n"
// between lines, none after the last.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::reader {

class TextLines {
 public:
  // Whether a line ended with nothing in it is kept as an empty line; the
  // readers leave them out where marks alone make lines nobody wrote.
  void keep_empty_lines(bool keep) { keep_empty_ = keep; }

  void append(std::string_view text) {
    open();
    text_.append(text);
  }
  void append(char c) {
    open();
    text_.push_back(c);
  }
  // Appends `code_point` as UTF-8.
  void append_code_point(char32_t code_point);

  // Ends the current line: a paragraph, cell or line break.
  void end_line() {
    if (keep_empty_) open();
    line_open_ = false;
  }
  // Ends the current line only if something was written in it.
  void close_line() { line_open_ = false; }
  bool line_open() const { return line_open_; }

  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  std::size_t size() const { return text_.size(); }
  // Whether any line was begun, empty or not.
  bool has_lines() const { return any_line_; }
  std::string& text() { return text_; }

 private:
  void open() {
    if (line_open_) return;
    if (any_line_) text_.push_back('\n');
    any_line_ = true;
    line_open_ = true;
  }

  std::string text_;
  bool keep_empty_ = true;
  bool any_line_ = false;
  bool line_open_ = false;
};

}  // namespace tarnel::reader
