// The fast case-insensitive finder.
//
// A match of the lowered keyword in a lowered line comes from a run of the
// line's characters in one of two ways. Either every character of the run
// lowers to exactly one keyword character of the same UTF-8 length, so the
// run is as long in bytes as the lowered keyword and each of its bytes lies
// in a small set known in advance; or the run holds a character whose lower
// case changes shape (İ, the Kelvin sign, capital sigma with its final form,
// ...; and ill-formed bytes, which read as U+FFFD). The first kind is
// found with a filter on the two rarest byte positions of the run, tested
// for 16 or 32 start positions at once; the second by looking for those few
// characters themselves and trying every start before them. Every candidate
// is then checked by streaming the lower case of the text from there, so
// nothing is lower-cased that is not looked at.
#include "search/matcher.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/cpu_features.h"
#include "search/case_mapping.h"
#include "search/utf8_steps.h"

#ifdef TARNEL_SSE2
#include <emmintrin.h>
#endif
#ifdef TARNEL_AVX2_TARGET
// AVX2 is used when the processor has it, chosen at run time.
#include <immintrin.h>
#endif

namespace tarnel::search {
namespace {

constexpr std::size_t kBlock = 16;
constexpr int kMaxCubes = 4;
constexpr char32_t kReplacement = 0xFFFD;

// A set of byte values, both as a bitmap and, when it takes at most
// kMaxCubes, as "cubes": a cube (or_bits, value) holds every byte x with
// (x | or_bits) == value, so two letters differing only in bit 0x20 are one
// cube and one compare.
struct ByteClass {
  std::array<std::uint64_t, 4> bits{};
  std::vector<std::pair<std::uint8_t, std::uint8_t>> cubes;

  bool has(std::uint8_t b) const { return (bits[b >> 6] >> (b & 63)) & 1u; }
  void add(std::uint8_t b) { bits[b >> 6] |= std::uint64_t{1} << (b & 63); }
  int count() const {
    int n = 0;
    for (const std::uint64_t word : bits) n += std::popcount(word);
    return n;
  }

  // Merges values that differ in one bit, bit by bit: exact, if not always
  // the fewest cubes.
  void build_cubes() {
    cubes.clear();
    for (int b = 0; b < 256; ++b) {
      if (has(static_cast<std::uint8_t>(b))) cubes.emplace_back(0, static_cast<std::uint8_t>(b));
    }
    for (int bit = 1; bit < 256; bit <<= 1) {
      const std::set<std::pair<std::uint8_t, std::uint8_t>> present(cubes.begin(), cubes.end());
      std::vector<std::pair<std::uint8_t, std::uint8_t>> merged;
      for (const auto& [or_bits, value] : cubes) {
        const auto partner = std::make_pair(or_bits, static_cast<std::uint8_t>(value ^ bit));
        if ((or_bits & bit) != 0 || !present.contains(partner)) {
          merged.emplace_back(or_bits, value);
        } else if ((value & bit) == 0) {
          merged.emplace_back(static_cast<std::uint8_t>(or_bits | bit), static_cast<std::uint8_t>(value | bit));
        }
      }
      cubes = std::move(merged);
    }
  }
};

// How often a byte turns up in the English and Chinese text the program
// meets, roughly, in parts per thousand: enough to pick the rarest bytes of
// a keyword to filter on.
double byte_weight(std::uint8_t b) {
  static constexpr std::string_view kLetterOrder = "etaoinshrdlcumwfgypbvkjxqz";
  static constexpr std::array<double, 26> kLetterWeight = {50, 36, 32, 30, 28, 28, 25, 25, 24, 17,  16,  11,  11,
                                                           10, 9,  9,  8,  8,  8,  6,  4,  3,  0.6, 0.6, 0.4, 0.3};
  if (b >= 'a' && b <= 'z') return kLetterWeight[kLetterOrder.find(static_cast<char>(b))];
  if (b >= 'A' && b <= 'Z') return 0.08 * kLetterWeight[kLetterOrder.find(static_cast<char>(b + 0x20))] + 0.3;
  if (b == ' ') return 90;
  if (b == '\n' || b == ',' || b == '.') return 8;
  if (b >= '0' && b <= '9') return 1.5;
  if (b < 0x20 || b == 0x7F) return 0.05;
  if (b < 0x80) return 1;
  if (b == 0x80) return 12;
  if (b < 0xC0) return 4;
  if (b >= 0xE4 && b <= 0xE9) return 40;
  if (b == 0xE2 || b == 0xE3 || b == 0xEF) return 10;
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xEA && b <= 0xEE) return 2;
  return 0.1;
}

double class_weight(const ByteClass& c) {
  double sum = 0;
  for (int b = 0; b < 256; ++b) {
    if (c.has(static_cast<std::uint8_t>(b))) sum += byte_weight(static_cast<std::uint8_t>(b));
  }
  return sum;
}

std::string encode(char32_t c) {
  char buffer[4];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  return std::string(buffer, length);
}

using utf8::Decoded;
using utf8::decode;
using utf8::decode_back;
using utf8::starts_code_point;

}  // namespace

struct Matcher::Plan {
  const CaseTables& tables = CaseTables::instance();
  std::string lowered;       // the keyword's lower case, UTF-8
  std::u32string key;        // the same, code points
  bool never = false;        // a keyword holding a line break matches nothing
  bool replacement = false;  // the keyword holds U+FFFD, which ill-formed bytes read as
  bool exact = false;        // only the keyword's own bytes can match
  std::size_t first_offset = 0;
  std::size_t second_offset = 0;
  ByteClass first;                       // bytes at first_offset of a same-length match
  ByteClass second;                      // bytes at second_offset
  std::vector<char32_t> shape_changers;  // characters of the other kind
  ByteClass rare_lead;                   // their first bytes
  ByteClass rare_trail;                  // their second bytes
  bool vector_scan = false;
  bool wide = false;  // 32 bytes at a time
  std::size_t (*scan)(const Plan&, const std::uint8_t*, std::size_t, std::size_t, std::size_t) = nullptr;

  Plan(std::string_view keyword, Matcher::Scan kind);

  LowerCase lower_at(const std::uint8_t* data, std::size_t size, const Decoded& at, std::size_t pos) const;
  bool match_at(const std::uint8_t* data, std::size_t size, std::size_t pos, std::size_t skip) const;
  bool same_length_match_at(const std::uint8_t* data, std::size_t size, std::size_t pos) const;
  std::size_t match_around(const std::uint8_t* data, std::size_t size, std::size_t pos) const;
  std::size_t resolve(const std::uint8_t* data, std::size_t size, std::size_t block, std::uint32_t starts,
                      std::uint32_t rares) const;
  std::size_t scan_scalar(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end) const;
};

namespace {

#ifdef TARNEL_SSE2

template <int N>
struct VectorClass {
  __m128i or_bits[N];
  __m128i values[N];

  explicit VectorClass(const ByteClass& c) {
    for (int k = 0; k < N; ++k) {
      const auto& cube = c.cubes[std::min<std::size_t>(static_cast<std::size_t>(k), c.cubes.size() - 1)];
      or_bits[k] = _mm_set1_epi8(static_cast<char>(cube.first));
      values[k] = _mm_set1_epi8(static_cast<char>(cube.second));
    }
  }

  __m128i test(__m128i x) const {
    __m128i hit = _mm_cmpeq_epi8(_mm_or_si128(x, or_bits[0]), values[0]);
    for (int k = 1; k < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(x, or_bits[k]), values[k]));
    return hit;
  }
};

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <int A, int B, int R>
std::size_t scan_sse2(const Matcher::Plan& plan, const std::uint8_t* data, std::size_t size, std::size_t begin,
                      std::size_t end) {
  const VectorClass<A> first(plan.first);
  const VectorClass<B> second(plan.second);
  const VectorClass<(R > 0 ? R : 1)> rare_lead(R > 0 ? plan.rare_lead : plan.first);
  const VectorClass<(R > 0 ? R : 1)> rare_trail(R > 0 ? plan.rare_trail : plan.first);
  const std::size_t t1 = plan.first_offset;
  const std::size_t t2 = plan.second_offset;
  const std::size_t reach = std::max<std::size_t>(std::max(t1, t2), R > 0 ? 1 : 0) + kBlock;

  std::size_t i = begin;
  for (; i + kBlock <= end && i + reach <= size; i += kBlock) {
    const __m128i hits = _mm_and_si128(first.test(load(data + i + t1)), second.test(load(data + i + t2)));
    auto starts = static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
    std::uint32_t rares = 0;
    if constexpr (R > 0) {
      rares = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_and_si128(rare_lead.test(load(data + i)), rare_trail.test(load(data + i + 1)))));
    }
    if ((starts | rares) != 0) {
      const std::size_t found = plan.resolve(data, size, i, starts, rares);
      if (found != Matcher::npos) return found;
    }
  }
  return plan.scan_scalar(data, size, i, end);
}

#ifdef TARNEL_AVX2_TARGET

// The same scan, 32 bytes at a time. Kept apart from the SSE2 one because
// every function touching 256-bit registers must carry the AVX2 target.
template <int N>
struct WideClass {
  __m256i or_bits[N];
  __m256i values[N];

  TARNEL_AVX2_TARGET explicit WideClass(const ByteClass& c) {
    for (int k = 0; k < N; ++k) {
      const auto& cube = c.cubes[std::min<std::size_t>(static_cast<std::size_t>(k), c.cubes.size() - 1)];
      or_bits[k] = _mm256_set1_epi8(static_cast<char>(cube.first));
      values[k] = _mm256_set1_epi8(static_cast<char>(cube.second));
    }
  }

  TARNEL_AVX2_TARGET __m256i test(__m256i x) const {
    __m256i hit = _mm256_cmpeq_epi8(_mm256_or_si256(x, or_bits[0]), values[0]);
    for (int k = 1; k < N; ++k) {
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(_mm256_or_si256(x, or_bits[k]), values[k]));
    }
    return hit;
  }
};

TARNEL_AVX2_TARGET inline __m256i load_wide(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <int A, int B, int R>
TARNEL_AVX2_TARGET std::size_t scan_avx2(const Matcher::Plan& plan, const std::uint8_t* data, std::size_t size,
                                  std::size_t begin, std::size_t end) {
  constexpr std::size_t kWide = 32;
  const WideClass<A> first(plan.first);
  const WideClass<B> second(plan.second);
  const WideClass<(R > 0 ? R : 1)> rare_lead(R > 0 ? plan.rare_lead : plan.first);
  const WideClass<(R > 0 ? R : 1)> rare_trail(R > 0 ? plan.rare_trail : plan.first);
  const std::size_t t1 = plan.first_offset;
  const std::size_t t2 = plan.second_offset;
  const std::size_t reach = std::max<std::size_t>(std::max(t1, t2), R > 0 ? 1 : 0) + kWide;

  std::size_t i = begin;
  for (; i + kWide <= end && i + reach <= size; i += kWide) {
    const __m256i hits = _mm256_and_si256(first.test(load_wide(data + i + t1)), second.test(load_wide(data + i + t2)));
    auto starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
    std::uint32_t rares = 0;
    if constexpr (R > 0) {
      rares = static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_and_si256(rare_lead.test(load_wide(data + i)), rare_trail.test(load_wide(data + i + 1)))));
    }
    if ((starts | rares) != 0) {
      const std::size_t found = plan.resolve(data, size, i, starts, rares);
      if (found != Matcher::npos) return found;
    }
  }
  return scan_sse2<A, B, R>(plan, data, size, i, end);
}

#endif

inline int padded(int cubes) { return cubes <= 2 ? cubes : kMaxCubes; }

using ScanFunction = std::size_t (*)(const Matcher::Plan&, const std::uint8_t*, std::size_t, std::size_t, std::size_t);

template <int A, int B, int R>
ScanFunction scan_for(bool wide) {
#ifdef TARNEL_AVX2_TARGET
  if (wide) return &scan_avx2<A, B, R>;
#endif
  static_cast<void>(wide);
  return &scan_sse2<A, B, R>;
}

template <int A, int B>
ScanFunction pick_rare(int r, bool wide) {
  switch (r) {
    case 0: return scan_for<A, B, 0>(wide);
    case 1: return scan_for<A, B, 1>(wide);
    case 2: return scan_for<A, B, 2>(wide);
    default: return scan_for<A, B, kMaxCubes>(wide);
  }
}

template <int A>
ScanFunction pick_second(int b, int r, bool wide) {
  switch (b) {
    case 1: return pick_rare<A, 1>(r, wide);
    case 2: return pick_rare<A, 2>(r, wide);
    default: return pick_rare<A, kMaxCubes>(r, wide);
  }
}

// The scan specialised for the number of compares each byte set needs.
ScanFunction pick_scan(int a, int b, int r, bool wide) {
  switch (a) {
    case 1: return pick_second<1>(b, r, wide);
    case 2: return pick_second<2>(b, r, wide);
    default: return pick_second<kMaxCubes>(b, r, wide);
  }
}

#endif

}  // namespace

Matcher::Plan::Plan(std::string_view keyword, Matcher::Scan kind) : lowered(to_lower(keyword)) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  for (std::size_t pos = 0; pos < lowered.size();) {
    const Decoded d = decode(bytes, lowered.size(), pos);
    key.push_back(d.c);
    pos = d.next;
  }
  never = lowered.find('\n') != std::string::npos;
  if (key.empty() || never) return;

  // What may stand at each byte of a same-length match, and which
  // characters can reach the keyword only by changing shape.
  std::vector<ByteClass> classes(lowered.size());
  exact = true;
  std::size_t offset = 0;
  for (const char32_t k : key) {
    std::vector<char32_t> sources{k};
    for (const char32_t other : tables.other_sources(k)) {
      if (tables.changes_shape(other)) {
        if (std::find(shape_changers.begin(), shape_changers.end(), other) == shape_changers.end()) {
          shape_changers.push_back(other);
        }
      } else {
        sources.push_back(other);
      }
      exact = false;
    }
    for (const char32_t source : sources) {
      const std::string utf8 = encode(source);  // as long as k's, not changing shape
      for (std::size_t b = 0; b < utf8.size(); ++b) classes[offset + b].add(static_cast<std::uint8_t>(utf8[b]));
    }
    offset += encode(k).size();
  }
  // Any ill-formed sequence reads as U+FFFD, whatever its length.
  replacement = key.find(kReplacement) != std::u32string::npos;
  if (replacement) shape_changers.push_back(kReplacement);
  std::sort(shape_changers.begin(), shape_changers.end());

  // Filter on the two rarest positions, far apart when that is a tie.
  std::vector<double> cost(classes.size());
  for (std::size_t t = 0; t < classes.size(); ++t) {
    classes[t].build_cubes();
    const std::size_t cubes = classes[t].cubes.size();
    cost[t] = cubes <= kMaxCubes ? class_weight(classes[t]) * static_cast<double>(cubes)
                                 : std::numeric_limits<double>::infinity();
  }
  const auto cheapest = std::min_element(cost.begin(), cost.end());
  const auto t1 = static_cast<std::size_t>(cheapest - cost.begin());
  std::size_t t2 = t1;
  for (std::size_t t = 0; t < classes.size(); ++t) {
    if (t == t1) continue;
    const auto distance = [&](std::size_t u) { return u > t1 ? u - t1 : t1 - u; };
    if (t2 == t1 || cost[t] < cost[t2] || (cost[t] == cost[t2] && distance(t) > distance(t2))) t2 = t;
  }
  first_offset = t1;
  second_offset = t2;
  first = classes[t1];
  second = classes[t2];

  for (const char32_t c : shape_changers) {
    const std::string utf8 = encode(c);  // never ASCII, so two bytes at least
    rare_lead.add(static_cast<std::uint8_t>(utf8[0]));
    rare_trail.add(static_cast<std::uint8_t>(utf8[1]));
  }
  if (replacement) {
    for (int b = 0x80; b < 0x100; ++b) rare_lead.add(static_cast<std::uint8_t>(b));
    for (int b = 0; b < 0x100; ++b) rare_trail.add(static_cast<std::uint8_t>(b));
  }
  rare_lead.build_cubes();
  rare_trail.build_cubes();

#ifdef TARNEL_SSE2
  const auto rare_cubes = std::max(rare_lead.cubes.size(), rare_trail.cubes.size());
  vector_scan = kind != Matcher::Scan::scalar && first.cubes.size() <= kMaxCubes && second.cubes.size() <= kMaxCubes &&
                rare_cubes <= kMaxCubes;
#ifdef TARNEL_AVX2_TARGET
  wide = kind == Matcher::Scan::fastest && base::cpu_has_avx2();
#endif
  if (vector_scan) {
    scan = pick_scan(padded(static_cast<int>(first.cubes.size())), padded(static_cast<int>(second.cubes.size())),
                     shape_changers.empty() ? 0 : padded(static_cast<int>(rare_cubes)), wide);
  }
#else
  static_cast<void>(kind);
#endif
}

LowerCase Matcher::Plan::lower_at(const std::uint8_t* data, std::size_t size, const Decoded& at,
                                  std::size_t pos) const {
  return tables.lower_in_text(data, size, at.c, pos, at.next);
}

// Whether the lowered text from the character at `pos`, less the first
// `skip` code points of its lower case, begins with the keyword.
bool Matcher::Plan::match_at(const std::uint8_t* data, std::size_t size, std::size_t pos, std::size_t skip) const {
  const std::size_t m = key.size();
  std::size_t ki = 0;
  {
    const Decoded d = decode(data, size, pos);
    const LowerCase lc = lower_at(data, size, d, pos);
    for (std::size_t k = skip; k < lc.size && ki < m; ++k, ++ki) {
      if (lc.code_points[k] != key[ki]) return false;
    }
    pos = d.next;
  }
  while (ki < m) {
    if (pos >= size) return false;
    const std::uint8_t b = data[pos];
    if (b < 0x80) {
      const char32_t lc = b >= 'A' && b <= 'Z' ? b + 0x20u : b;
      if (lc != key[ki]) return false;
      ++ki;
      ++pos;
      continue;
    }
    const Decoded d = decode(data, size, pos);
    const LowerCase lc = lower_at(data, size, d, pos);
    for (std::size_t k = 0; k < lc.size && ki < m; ++k, ++ki) {
      if (lc.code_points[k] != key[ki]) return false;
    }
    pos = d.next;
  }
  return true;
}

bool Matcher::Plan::same_length_match_at(const std::uint8_t* data, std::size_t size, std::size_t pos) const {
  if (exact) return size - pos >= lowered.size() && std::memcmp(data + pos, lowered.data(), lowered.size()) == 0;
  if (key[0] == kReplacement && !starts_code_point(data, size, pos)) return false;
  return match_at(data, size, pos, 0);
}

// The first start of a match among the keyword-length run of characters
// that ends with the character at `pos`, provided that character is one
// whose lower case changes shape; npos otherwise.
std::size_t Matcher::Plan::match_around(const std::uint8_t* data, std::size_t size, std::size_t pos) const {
  if (!starts_code_point(data, size, pos)) return Matcher::npos;
  const Decoded at = decode(data, size, pos);
  if (!std::binary_search(shape_changers.begin(), shape_changers.end(), at.c)) return Matcher::npos;

  // Every character of a match gives it at least one code point.
  std::size_t start = pos;
  for (std::size_t steps = 1; steps < key.size() && start > 0; ++steps) {
    const Decoded before = decode_back(data, size, start);
    if (before.c == U'\n') break;
    start = before.next;
  }
  while (start <= pos) {
    const Decoded d = decode(data, size, start);
    const LowerCase lc = lower_at(data, size, d, start);
    for (std::size_t k = 0; k < lc.size; ++k) {
      if (lc.code_points[k] == key[0] && match_at(data, size, start, k)) return start;
    }
    start = d.next;
  }
  return Matcher::npos;
}

// The first match that a block's candidates give. Same-length candidates
// are starts in increasing order, so the first one that holds is the least;
// a shape-changing character may give a start before it, which is kept if
// smaller. Any match a later block would give that begins earlier spans the
// one found here, so it lies in the same line.
std::size_t Matcher::Plan::resolve(const std::uint8_t* data, std::size_t size, std::size_t block, std::uint32_t starts,
                                   std::uint32_t rares) const {
  std::size_t best = Matcher::npos;
  for (; starts != 0; starts &= starts - 1) {
    const std::size_t pos = block + static_cast<std::size_t>(std::countr_zero(starts));
    if (same_length_match_at(data, size, pos)) {
      best = pos;
      break;
    }
  }
  for (; rares != 0; rares &= rares - 1) {
    const std::size_t pos = block + static_cast<std::size_t>(std::countr_zero(rares));
    if (pos >= best) break;
    best = std::min(best, match_around(data, size, pos));
  }
  return best;
}

std::size_t Matcher::Plan::scan_scalar(const std::uint8_t* data, std::size_t size, std::size_t begin,
                                       std::size_t end) const {
  const std::size_t t_max = std::max(first_offset, second_offset);
  const bool rare = !shape_changers.empty();
  for (std::size_t block = begin; block < end; block += kBlock) {
    const std::size_t block_end = std::min(end, block + kBlock);
    std::uint32_t starts = 0;
    std::uint32_t rares = 0;
    for (std::size_t pos = block; pos < block_end; ++pos) {
      const auto bit = std::uint32_t{1} << (pos - block);
      if (pos + t_max < size && first.has(data[pos + first_offset]) && second.has(data[pos + second_offset])) {
        starts |= bit;
      }
      if (rare && rare_lead.has(data[pos]) && (pos + 1 < size ? rare_trail.has(data[pos + 1]) : replacement)) {
        rares |= bit;
      }
    }
    if ((starts | rares) != 0) {
      const std::size_t found = resolve(data, size, block, starts, rares);
      if (found != Matcher::npos) return found;
    }
  }
  return Matcher::npos;
}

Matcher::Matcher(std::string_view keyword, Scan scan) : plan_(std::make_shared<const Plan>(keyword, scan)) {}

std::size_t Matcher::find_in(std::string_view text, std::size_t begin, std::size_t end) const {
  const Plan& plan = *plan_;
  if (plan.never) return npos;
  if (plan.key.empty()) return 0;
  end = std::min(end, text.size());
  if (begin >= end) return npos;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (plan.vector_scan) return plan.scan(plan, data, text.size(), begin, end);
  return plan.scan_scalar(data, text.size(), begin, end);
}

const std::string& Matcher::lowered_keyword() const { return plan_->lowered; }

std::string Matcher::describe() const {
  const Plan& plan = *plan_;
  std::string out = plan.exact ? "exact" : "folded";
  out += !plan.vector_scan ? ", scalar" : plan.wide ? ", avx2" : ", sse2";
  out += ", bytes " + std::to_string(plan.first_offset) + "+" + std::to_string(plan.second_offset);
  out += " (" + std::to_string(plan.first.count()) + "/" + std::to_string(plan.second.count()) + " values)";
  if (!plan.shape_changers.empty()) out += ", " + std::to_string(plan.shape_changers.size()) + " shape-changing";
  return out;
}

}  // namespace tarnel::search
