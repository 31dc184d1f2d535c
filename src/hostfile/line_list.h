// A list of lines that views one shared copy of their text. The hosts file as read is held
// once: its lines, its prefix and its postfix are all views into the same bytes, so that a
// file of a million lines costs its own size plus one small view per line, and copying a
// HostsFile copies no text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// Owned lines: the managed block and the results of its edits.
using Lines = std::vector<std::string>;

// The text and the views into it. Never changed once a LineList holds it.
struct LineStorage {
  std::string text;
  std::vector<std::string_view> lines;
  // False when the text was split at its line feeds, so that no line can hold one.
  bool mayHoldLineFeeds = true;
  // True when the text is exactly the lines with a LF after each: nothing was trimmed and
  // the last line has its LF.
  bool eachLineEndsInLF = false;
};

class LineList {
 public:
  using value_type = std::string_view;
  using const_iterator = const std::string_view*;
  using iterator = const_iterator;
  using const_reference = const std::string_view&;
  using reference = const_reference;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;

  LineList() = default;
  // Copies owned lines, for files put together by hand. Implicit, so that such a list can
  // stand wherever lines as read are expected.
  LineList(const Lines& lines);
  // All lines of `storage`; its views must point into its own text.
  explicit LineList(std::shared_ptr<const LineStorage> storage);

  const_iterator begin() const { return begin_; }
  const_iterator end() const { return end_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  bool empty() const { return begin_ == end_; }
  std::string_view operator[](size_t i) const { return begin_[i]; }

  // Lines [from, to) of this list, sharing its text.
  LineList Slice(size_t from, size_t to) const;
  // The text the lines view: a line that lies inside it is followed there by its original
  // line end (or by nothing, for a last line without one).
  std::string_view text() const;
  // The lines with a LF after each as one piece of the text, when they stand in it just so;
  // none when they do not (a line lost its CR, the last line has no LF).
  std::optional<std::string_view> Contiguous() const;
  // Whether a line may hold a LF: never for a text split at its line feeds.
  bool mayHoldLineFeeds() const { return storage_ && storage_->mayHoldLineFeeds; }

  friend bool operator==(const LineList& a, const LineList& b);
  friend bool operator==(const LineList& a, const Lines& b);

 private:
  std::shared_ptr<const LineStorage> storage_;
  const_iterator begin_ = nullptr;
  const_iterator end_ = nullptr;
};

}  // namespace tavik
