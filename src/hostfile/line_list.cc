#include "hostfile/line_list.h"

#include <algorithm>
#include <utility>

namespace tavik {

LineList::LineList(const Lines& lines) {
  auto storage = std::make_shared<LineStorage>();
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  storage->text.reserve(size);
  for (const std::string& line : lines) {
    storage->text += line;
    storage->text += '\n';
  }
  // Views are taken only once the text has its final place.
  storage->lines.reserve(lines.size());
  size_t at = 0;
  for (const std::string& line : lines) {
    storage->lines.push_back(std::string_view(storage->text).substr(at, line.size()));
    at += line.size() + 1;
  }
  storage->eachLineEndsInLF = true;
  *this = LineList(std::move(storage));
}

LineList::LineList(std::shared_ptr<const LineStorage> storage) : storage_(std::move(storage)) {
  begin_ = storage_->lines.data();
  end_ = begin_ + storage_->lines.size();
}

LineList LineList::Slice(size_t from, size_t to) const {
  LineList out = *this;
  out.begin_ = begin_ + from;
  out.end_ = begin_ + to;
  return out;
}

std::string_view LineList::text() const {
  return storage_ ? std::string_view(storage_->text) : std::string_view();
}

std::optional<std::string_view> LineList::Contiguous() const {
  if (empty()) return std::string_view();
  if (!storage_->eachLineEndsInLF) return std::nullopt;
  const char* first = begin_->data();
  const std::string_view last = end_[-1];
  return std::string_view(first, static_cast<size_t>(last.data() + last.size() + 1 - first));
}

bool operator==(const LineList& a, const LineList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const LineList& a, const Lines& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](std::string_view x, const std::string& y) { return x == y; });
}

}  // namespace tavik
