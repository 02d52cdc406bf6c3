// Collecting the paragraphs of a Word document's parts into one text, by
// one walk over each part's XML tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/office_markup.h"
#include "reader/office/part_walk.h"

namespace tarnel::reader {

// Gathers the paragraphs of every part into one text. A paragraph that opens
// inside another (the text box of a drawing) is a paragraph of its own and
// follows the one that holds it. The text never grows past `limit` bytes:
// once it would, the collector stops and says so.
class ParagraphCollector {
 public:
  // The text of an imported chunk (w:altChunk) by its relationship id in the
  // part being walked; "" when it has none that can be read.
  using ChunkText = std::function<const std::string&(std::string_view id)>;

  ParagraphCollector(std::string& text, std::uint64_t limit) : text_(text), limit_(limit) {}

  // The prefixes of the last part lived in its buffer, and its chunks are
  // found through its own relationships.
  void start_part(ChunkText chunk_text) {
    namespaces_.clear();
    chunk_text_ = std::move(chunk_text);
  }

  // Collects the paragraphs of one part from its tokens (ScannedXml or
  // ParsedXml), whose root element must be `root` if one is given. The
  // stack of the walk lives on the heap, so a hostile nesting depth costs
  // memory, not the thread's stack.
  template <class Tokens>
  PartWalk walk(Tokens& tokens, std::optional<Name> root);

  // What a part has added so far, so that a part whose reading is given up
  // halfway can be read again from the start by the other reader.
  struct Checkpoint {
    std::size_t text_size;
    std::uint64_t produced;
    bool overflowed;
    std::size_t paragraphs;
    std::size_t header_references;
    std::size_t footer_references;
  };

  // Taken between parts, when no paragraph is open.
  Checkpoint checkpoint() const {
    return {text_.size(), produced_, overflowed_, paragraphs_, header_references_.size(),
            footer_references_.size()};
  }

  void roll_back(const Checkpoint& checkpoint);

  bool overflowed() const { return overflowed_; }

  // The relationship ids of the header and footer references met so far.
  const std::vector<std::string>& header_references() const { return header_references_; }
  const std::vector<std::string>& footer_references() const { return footer_references_; }

 private:
  // The collector as the walk's visitor.
  struct Visitor;

  // `attribute(ns, local)` gives the value of the element's attribute.
  template <class Attribute>
  Descend enter(const Name& name, const Name& parent, const Attribute& attribute);
  void leave(const Name& name);

  bool charge(std::size_t bytes);
  void open_paragraph();
  void close_paragraph();
  void append(std::string_view piece);
  void append_symbol(std::string_view font, std::string_view code);
  void append_chunk(std::string_view chunk);

  // Marks the outermost open paragraph, which is written into the text at
  // once; nested ones wait in `nested_` until it closes.
  static constexpr std::size_t kStraightToText = static_cast<std::size_t>(-1);

  // Where the walk is in a run of an equation: its properties come first and
  // may say that the run is deleted, and then its content is passed over.
  // `passed_over_` marks an element entered there and not yet left, whose
  // leaving is its own, not the run's or its properties'.
  enum class MathRun { outside, open, properties, deleted };

  std::string& text_;
  const std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  bool overflowed_ = false;
  std::size_t paragraphs_ = 0;
  std::vector<std::size_t> open_;
  std::vector<std::string> nested_;
  MathRun math_run_ = MathRun::outside;
  bool math_run_deleted_ = false;
  bool passed_over_ = false;
  Namespaces namespaces_;
  ChunkText chunk_text_;
  std::vector<std::string> header_references_;
  std::vector<std::string> footer_references_;
};

extern template PartWalk ParagraphCollector::walk(ScannedXml& tokens, std::optional<Name> root);
extern template PartWalk ParagraphCollector::walk(ParsedXml& tokens, std::optional<Name> root);

}  // namespace tarnel::reader
