// The managed block: the lines between the two marker lines, which the tool owns. Pure
// computation over lists of lines (no line terminators).
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hostfile/line_list.h"

namespace tavik {

inline constexpr std::string_view kStartMarker = "# zoHostwarden <<-> START CONFIG";
inline constexpr std::string_view kEndMarker = "# zoHostwarden <->> END CONFIG";

struct DNSEntry {
  std::string IP;
  std::string Hostname;
  // IP, a TAB, Hostname.
  std::string String() const { return IP + "\t" + Hostname; }
  bool operator==(const DNSEntry&) const = default;
};

// The prefix and postfix share the text of the lines parsed; the managed lines are copied,
// as they are the ones that get edited.
struct ParsedBlock {
  LineList prefix;
  Lines managed;
  LineList postfix;
  bool found = false;
};

Result<ParsedBlock> ParseManagedBlock(const LineList& lines);
Lines AddEntries(const Lines& lines, const std::vector<DNSEntry>& entries);
Lines RemoveByHostname(const Lines& lines, const std::vector<std::string>& hostnames);
bool lineMatchesHostname(std::string_view line, std::string_view hostname);
Lines deduplicateLines(const Lines& lines);
// For each host name, the number of lines that lineMatchesHostname matches for it, found in
// one pass over the lines.
std::vector<size_t> CountMatchesByHostname(const Lines& lines,
                                           const std::vector<std::string>& hostnames);

// The hosts file as read, split around the managed block. The lines as read share one copy
// of the file's text (see LineList); only the managed lines, which the commands edit, are
// owned strings.
struct HostsFile {
  std::string Path;
  LineList OriginalContent;
  LineList PrefixContent;
  Lines ManagedContent;
  LineList PostfixContent;
  bool HasManagedBlock = false;
};

// The full list of lines to write, walked in place: the prefix, the block between the
// current marker lines when it is not empty, the postfix. Its lines view the file and the
// marker constants, valid while the file lives unchanged; nothing is copied, so that even a
// file of a million lines is compared and written without a list of its own.
class AssembledLines {
 public:
  class const_iterator {
   public:
    using value_type = std::string_view;
    using reference = std::string_view;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    std::string_view operator*() const {
      switch (part_) {
        case kPrefix:
          return file_->PrefixContent[index_];
        case kStart:
          return kStartMarker;
        case kManaged:
          return file_->ManagedContent[index_];
        case kEnd:
          return kEndMarker;
        default:
          return file_->PostfixContent[index_];
      }
    }
    const_iterator& operator++() {
      ++index_;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class AssembledLines;
    const_iterator(const HostsFile* file, int part) : file_(file), part_(part) { settle(); }
    // Moves past parts that are used up or empty.
    void settle() {
      while (part_ < kDone && index_ >= AssembledLines::partSize(*file_, part_)) {
        ++part_;
        index_ = 0;
      }
    }

    const HostsFile* file_ = nullptr;
    int part_ = kDone;
    size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = size_t;

  explicit AssembledLines(const HostsFile& file) : file_(&file) {}
  const_iterator begin() const { return const_iterator(file_, kPrefix); }
  const_iterator end() const { return const_iterator(file_, kDone); }
  size_t size() const {
    size_t n = 0;
    for (int part = kPrefix; part < kDone; ++part) n += partSize(*file_, part);
    return n;
  }

  // The same lines in three parts: the prefix, the block with its marker lines (nothing when
  // the block is empty), the postfix.
  const LineList& prefix() const { return file_->PrefixContent; }
  std::vector<std::string_view> block() const {
    std::vector<std::string_view> out;
    if (file_->ManagedContent.empty()) return out;
    out.reserve(file_->ManagedContent.size() + 2);
    out.push_back(kStartMarker);
    out.insert(out.end(), file_->ManagedContent.begin(), file_->ManagedContent.end());
    out.push_back(kEndMarker);
    return out;
  }
  const LineList& postfix() const { return file_->PostfixContent; }

 private:
  enum Part { kPrefix, kStart, kManaged, kEnd, kPostfix, kDone };
  static size_t partSize(const HostsFile& file, int part) {
    // An empty block is written without its marker lines.
    const size_t marker = file.ManagedContent.empty() ? 0 : 1;
    switch (part) {
      case kPrefix:
        return file.PrefixContent.size();
      case kManaged:
        return file.ManagedContent.size();
      case kPostfix:
        return file.PostfixContent.size();
      default:
        return marker;
    }
  }

  const HostsFile* file_;
};

inline AssembledLines AssembleContent(const HostsFile& file) { return AssembledLines(file); }

}  // namespace tavik
