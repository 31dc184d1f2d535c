// Unicode property and case tables for the text helpers. The data lives in
// unicode_tables.cc, which tools/gen_unicode_tables.py generates from the Unicode
// Character Database; every table is sorted by code point for binary search.
#pragma once

#include <cstdint>
#include <span>

namespace tavik::unicode {

// Code points first..last, both included.
struct RuneRange {
  char32_t first;
  char32_t last;
};

// A case mapping for the code points first, first+stride, ..., up to last: each maps to
// itself plus delta. Code points inside the run but off the stride map to themselves.
struct CaseRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  int32_t stride;
};

// A lower-case mapping to more than one rune, as UTF-8.
struct SpecialLower {
  char32_t rune;
  const char* utf8;
};

// The Unicode version the tables were made from, e.g. "15.0.0".
extern const char kVersion[];

extern const std::span<const RuneRange> kWhiteSpace;
// General categories L, M, N, P and S, plus U+0020.
extern const std::span<const RuneRange> kPrintable;
// The Cased and Case_Ignorable properties, which decide the final form of capital sigma.
extern const std::span<const RuneRange> kCased;
extern const std::span<const RuneRange> kCaseIgnorable;
// Simple lower-case mapping.
extern const std::span<const CaseRun> kLower;
// Simple case folding (statuses C and S).
extern const std::span<const CaseRun> kFold;
// Unconditional lower-case mappings that differ from the simple one.
extern const std::span<const SpecialLower> kSpecialLower;

}  // namespace tavik::unicode
