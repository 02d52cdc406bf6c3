// The walk over a part's tokens, and what each of Word's elements adds to
// the text.
#include "reader/office/paragraph_collector.h"

#include <unicode/utf8.h>

#include <charconv>
#include <cstring>

#include "base/ascii_case.h"
#include "reader/office/symbol_font.h"
#include "reader/office/xml_tokens.h"

namespace tarnel::reader {
namespace {

// The elements of the word namespace that the collector acts on.
enum class WordTag {
  other,
  p,
  t,
  tab,
  ptab,
  br,
  cr,
  no_break_hyphen,
  sym,
  deleted,
  move_from,
  run_properties,
  ruby_text,
  alt_chunk,
  footnote,
  endnote,
  header_reference,
  footer_reference,
};

// By length first: every element of a part is looked up here.
[[gnu::always_inline]] inline WordTag word_tag(std::string_view local) {
  const auto equals = [&]<std::size_t N>(const char(&name)[N]) {
    return std::memcmp(local.data(), name, N - 1) == 0;
  };
  switch (local.size()) {
    case 1:
      return local[0] == 'p' ? WordTag::p : local[0] == 't' ? WordTag::t : WordTag::other;
    case 2:
      if (equals("br")) return WordTag::br;
      if (equals("cr")) return WordTag::cr;
      if (equals("rt")) return WordTag::ruby_text;
      return WordTag::other;
    case 3:
      if (equals("tab")) return WordTag::tab;
      if (equals("sym")) return WordTag::sym;
      if (equals("del")) return WordTag::deleted;
      if (equals("rPr")) return WordTag::run_properties;
      return WordTag::other;
    case 4:
      return equals("ptab") ? WordTag::ptab : WordTag::other;
    case 7:
      return equals("endnote") ? WordTag::endnote : WordTag::other;
    case 8:
      if (equals("moveFrom")) return WordTag::move_from;
      if (equals("altChunk")) return WordTag::alt_chunk;
      if (equals("footnote")) return WordTag::footnote;
      return WordTag::other;
    case 13:
      return equals("noBreakHyphen") ? WordTag::no_break_hyphen : WordTag::other;
    case 15:
      if (equals("headerReference")) return WordTag::header_reference;
      if (equals("footerReference")) return WordTag::footer_reference;
      return WordTag::other;
    default:
      return WordTag::other;
  }
}

}  // namespace

void ParagraphCollector::roll_back(const Checkpoint& checkpoint) {
  text_.resize(checkpoint.text_size);
  produced_ = checkpoint.produced;
  overflowed_ = checkpoint.overflowed;
  paragraphs_ = checkpoint.paragraphs;
  header_references_.resize(checkpoint.header_references);
  footer_references_.resize(checkpoint.footer_references);
  open_.clear();
  nested_.clear();
  namespaces_.clear();
  math_run_ = MathRun::outside;
  passed_over_ = false;
}

// Entering and leaving are inlined into the walk, of which they are the
// bulk: a call per element costs the scanner's walk a tenth of its time.
template <class Attribute>
[[gnu::always_inline]] inline Descend ParagraphCollector::enter(const Name& name, const Name& parent, const Attribute& attribute) {
  if (overflowed_) return Descend::nothing;
  if (math_run_ == MathRun::properties || math_run_ == MathRun::deleted) {
    // Nothing in a run's properties is text, and nothing in a deleted run
    // is shown.
    if (math_run_ == MathRun::properties && name.is(Ns::word, "del")) math_run_deleted_ = true;
    passed_over_ = true;
    return Descend::nothing;
  }
  if (name.is(Ns::compat, "AlternateContent")) return Descend::alternative;
  if (name.ns == Ns::math) {
    if (name.local == "r") {
      math_run_ = MathRun::open;
      math_run_deleted_ = false;
    } else if (name.local == "rPr" && parent.is(Ns::math, "r")) {
      math_run_ = MathRun::properties;
    }
    return name.local == "t" ? Descend::text_then_children : Descend::children;
  }
  if (name.ns != Ns::word) return Descend::children;
  const bool in_run = parent.is(Ns::word, "r");
  switch (word_tag(name.local)) {
    case WordTag::p:
      open_paragraph();
      break;
    case WordTag::t:
      return Descend::text;
    case WordTag::tab:
    case WordTag::ptab:
      if (in_run) append("\t");
      break;
    case WordTag::br:
    case WordTag::cr:
      if (in_run) append("\n");
      break;
    case WordTag::no_break_hyphen:
      if (in_run) append("-");
      break;
    case WordTag::sym:
      if (in_run) append_symbol(attribute(Ns::word, "font"), attribute(Ns::word, "char"));
      break;
    case WordTag::ruby_text:
      // A ruby's guide is small print over the text it reads, which is
      // kept.
      if (parent.is(Ns::word, "ruby")) return Descend::nothing;
      break;
    case WordTag::run_properties:
      // An equation's run is deleted by its properties rather than by a
      // w:del around it.
      if (!parent.is(Ns::math, "r")) return Descend::nothing;
      math_run_ = MathRun::properties;
      break;
    case WordTag::deleted:
    case WordTag::move_from:
      // Deleted content of every kind (runs, equations' runs, whatever
      // they hold) is not shown, and text moved away shows only where it
      // arrived.
      return Descend::nothing;
    case WordTag::alt_chunk:
      if (chunk_text_) append_chunk(chunk_text_(attribute(Ns::relationship, "id")));
      return Descend::nothing;
    case WordTag::footnote:
    case WordTag::endnote: {
      const std::string_view type = attribute(Ns::word, "type");
      if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") {
        return Descend::nothing;
      }
      break;
    }
    case WordTag::header_reference:
      header_references_.emplace_back(attribute(Ns::relationship, "id"));
      break;
    case WordTag::footer_reference:
      footer_references_.emplace_back(attribute(Ns::relationship, "id"));
      break;
    case WordTag::other:
      break;
  }
  return Descend::children;
}

[[gnu::always_inline]] inline void ParagraphCollector::leave(const Name& name) {
  if (math_run_ != MathRun::outside) {
    if (passed_over_) {
      passed_over_ = false;
      return;
    }
    if (math_run_ == MathRun::properties) {
      math_run_ = math_run_deleted_ ? MathRun::deleted : MathRun::open;
      return;
    }
    if (name.is(Ns::math, "r")) math_run_ = MathRun::outside;
  }
  if (name.is(Ns::word, "p")) close_paragraph();
}

// Every byte the text will hold, the newlines between paragraphs included,
// is counted before it is added.
bool ParagraphCollector::charge(std::size_t bytes) {
  if (overflowed_ || bytes > limit_ - produced_) {
    overflowed_ = true;
    return false;
  }
  produced_ += bytes;
  return true;
}

void ParagraphCollector::open_paragraph() {
  if (!charge(1)) return;
  if (open_.empty()) {
    if (paragraphs_++ > 0) text_ += '\n';
    open_.push_back(kStraightToText);
  } else {
    open_.push_back(nested_.size());
    nested_.emplace_back();
  }
}

void ParagraphCollector::close_paragraph() {
  if (open_.empty()) return;
  open_.pop_back();
  if (!open_.empty()) return;
  for (const std::string& paragraph : nested_) {
    text_ += '\n';
    text_ += paragraph;
  }
  paragraphs_ += nested_.size();
  nested_.clear();
}

void ParagraphCollector::append(std::string_view piece) {
  if (open_.empty() || !charge(piece.size())) return;
  const std::size_t target = open_.back();
  (target == kStraightToText ? text_ : nested_[target]) += piece;
}

// Only the Symbol font has a standard mapping to Unicode; the characters
// of pictorial fonts (Wingdings, Webdings, ...) are pictures, not text.
void ParagraphCollector::append_symbol(std::string_view font, std::string_view code) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
  if (base::ascii_lower(font) != "symbol" || code.empty() || error != std::errc() || end != code.data() + code.size()) {
    return;
  }
  const char32_t character = symbol_font_character(value);
  if (character == 0) return;
  char utf8[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(utf8, length, character);
  append({utf8, length});
}

// An imported chunk stands where it is referred to, each of its lines a
// paragraph of its own.
void ParagraphCollector::append_chunk(std::string_view chunk) {
  if (chunk.empty()) return;
  while (true) {
    const auto newline = chunk.find('\n');
    open_paragraph();
    append(chunk.substr(0, newline));
    close_paragraph();
    if (newline == std::string_view::npos) break;
    chunk.remove_prefix(newline + 1);
  }
}

struct ParagraphCollector::Visitor {
  template <class Attribute>
  [[gnu::always_inline]] Descend enter(const Name& name, const Name& parent, const Attribute& attribute) {
    return collector.enter(name, parent, attribute);
  }
  [[gnu::always_inline]] void leave(const Name& name) { collector.leave(name); }
  // Spaces are kept as written, xml:space="preserve" or not: an extra space
  // costs a search nothing, a lost one could join two words.
  void own_text(std::string_view text) { collector.append(text); }

  ParagraphCollector& collector;
};

template <class Tokens>
PartWalk ParagraphCollector::walk(Tokens& tokens, std::optional<Name> root) {
  Visitor visitor{*this};
  return walk_part(tokens, namespaces_, visitor, root);
}

template PartWalk ParagraphCollector::walk(ScannedXml& tokens, std::optional<Name> root);
template PartWalk ParagraphCollector::walk(ParsedXml& tokens, std::optional<Name> root);

}  // namespace tarnel::reader
