// The results pane as the core sees it. The window implements it; tests use
// a recorder. Both calls may come from any thread.
#pragma once

#include <string_view>

namespace tarnel::index {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Appends `text` at the very end of the pane; adds no line break.
  virtual void append_output(std::string_view text) = 0;
  // Scrolls the pane so that its end is visible.
  virtual void scroll_to_end() = 0;
};

}  // namespace tarnel::index
