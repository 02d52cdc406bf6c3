// An OutputSink for tests: records every call in order, with the thread that
// made it, and can run a hook after each appended text.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/output_sink.h"

namespace tarnel::index {

class RecordingSink : public OutputSink {
 public:
  // Stands for a scroll_to_end call among the recorded texts.
  static constexpr std::string_view kScroll = "<scroll>";

  // Runs on the calling thread after each append_output, outside the lock,
  // so that it may start another pass on the same sink.
  std::function<void(std::string_view text)> after_append;

  void append_output(std::string_view text) override {
    record(std::string(text));
    if (after_append) after_append(text);
  }

  void scroll_to_end() override { record(std::string(kScroll)); }

  // Every call in order: appended texts as given, scrolls as kScroll.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& call : calls_) out.push_back(call.text);
    return out;
  }

  // The calls one thread made, in order.
  std::vector<std::string> calls_from(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& call : calls_) {
      if (call.thread == thread) out.push_back(call.text);
    }
    return out;
  }

 private:
  struct Call {
    std::thread::id thread;
    std::string text;
  };

  void record(std::string text) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::this_thread::get_id(), std::move(text)});
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace tarnel::index
