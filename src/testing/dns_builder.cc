/*
 * Collects a DNS response entry by entry and encodes it only in Build, so header fields, counts
 * and lengths can be overridden on the way. Calls that add entries go through add, which files
 * each under its section. Build writes the header, the four sections and the raw tail in one pass,
 * with one NameWriter tracking name offsets in the same buffer. ReplyTo starts a builder from a
 * received query; ParseQuery extracts what a server needs to choose its answer.
 */
#include "testing/dns_builder.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "base/text.h"

namespace tavik::test {
namespace {

// The labels of a text name; the root ("." or "") has none.
std::vector<std::string> labelsOf(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return {};
  return Split(name, ".");
}

void putUint16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void putUint32(std::vector<uint8_t>& out, uint32_t v) {
  putUint16(out, static_cast<uint16_t>(v >> 16));
  putUint16(out, static_cast<uint16_t>(v & 0xFFFF));
}

std::vector<uint8_t> parseIPv4(std::string_view ip) {
  std::vector<std::string> parts = Split(ip, ".");
  std::vector<uint8_t> out;
  for (const std::string& p : parts) {
    // The count of parts is tested on the first pass, so "1.2.3" throws before any byte is used.
    // The length and digit tests come before stoi, which thus sees one to three digits and cannot
    // throw; "999" gets that far and fails the 255 limit.
    if (parts.size() != 4 || p.empty() || p.size() > 3 ||
        p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 255) {
      throw std::invalid_argument("not a dotted-quad IPv4 address: " + std::string(ip));
    }
    out.push_back(static_cast<uint8_t>(std::stoi(p)));
  }
  return out;
}

// Writes names and remembers where each suffix of a text name starts, so that a later
// compressed name can end in a pointer to it, as real servers write answers.
class NameWriter {
 public:
  explicit NameWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Looks up the rest of the name before writing each label. With "a.example." written at offset
  // 12, seen_ holds 12 for it and 14 for "example."; a later compressed "b.example." becomes 1 'b'
  // and the pointer 0xC00E. Uncompressed text names are remembered too, so later ones can point
  // into them, but raw names are not. The match is by exact text, letter case included.
  void Write(const WireName& name, bool compress) {
    if (!name.isText()) {
      out_.insert(out_.end(), name.raw().begin(), name.raw().end());
      return;
    }
    std::vector<std::string> labels = labelsOf(name.text());
    for (size_t i = 0; i < labels.size(); ++i) {
      std::vector<std::string> rest(labels.begin() + i, labels.end());
      std::string suffix = Join(rest, ".") + ".";
      if (auto it = seen_.find(suffix); compress && it != seen_.end()) {
        // Remembered offsets are below 0x4000, so the top two bits are free for the pointer mark.
        // A pointer ends the name, hence no zero byte after it.
        putUint16(out_, static_cast<uint16_t>(0xC000 | it->second));
        return;
      }
      // Pointers carry 14 bits of offset.
      if (out_.size() < 0x4000) seen_.emplace(suffix, static_cast<uint16_t>(out_.size()));
      out_.push_back(static_cast<uint8_t>(labels[i].size()));
      out_.insert(out_.end(), labels[i].begin(), labels[i].end());
    }
    out_.push_back(0);
  }

 private:
  // Must hold the message from its first byte, since its size serves as the offset that pointers
  // carry.
  std::vector<uint8_t>& out_;
  std::map<std::string, uint16_t> seen_;
};

}  // namespace

std::vector<uint8_t> EncodeName(std::string_view name) {
  std::vector<uint8_t> out;
  for (const std::string& label : labelsOf(name)) {
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

WireName WireName::Bytes(std::vector<uint8_t> raw) {
  WireName n;
  // Setting raw_ is what makes isText() false, even for no bytes at all: Bytes({}) writes nothing,
  // while the text "" writes a zero.
  n.raw_ = std::move(raw);
  return n;
}

WireName WireName::Pointer(uint16_t offset) {
  // Offset 12 gives C0 0C. Only the low 14 bits of an offset survive, as the upper two fall under
  // the 0xC0 mark.
  return Bytes({static_cast<uint8_t>(0xC0 | (offset >> 8)), static_cast<uint8_t>(offset)});
}

WireName WireName::LabelsThenPointer(std::string_view labels, uint16_t offset) {
  std::vector<uint8_t> raw = EncodeName(labels);
  raw.pop_back();  // the pointer replaces the terminating zero
  raw.push_back(static_cast<uint8_t>(0xC0 | (offset >> 8)));
  raw.push_back(static_cast<uint8_t>(offset));
  return Bytes(std::move(raw));
}

ResponseBuilder::ResponseBuilder(uint16_t id)
    : id_(id), flags_(kFlagResponse | kFlagRecursionDesired | kFlagRecursionAvailable) {}

ResponseBuilder ResponseBuilder::ReplyTo(std::span<const uint8_t> query) {
  MessageParser parser(query);
  auto header = parser.ReadHeader();
  if (!header) throw std::invalid_argument("unreadable query: " + header.error().message());
  ResponseBuilder b(header->id);
  b.Flags(kFlagResponse | kFlagRecursionAvailable | (header->flags & kFlagRecursionDesired));
  if (header->questions == 0) return b;
  const size_t start = parser.offset();
  if (auto s = parser.SkipQuestion(); !s) {
    throw std::invalid_argument("unreadable query: " + s.error().message());
  }
  const size_t end = parser.offset();
  // The question ends with type and class, two bytes each, so the name is all that comes before
  // the last four. For "a." after the 12-byte header, start is 12, end is 19 and the name is bytes
  // 12 to 14.
  std::vector<uint8_t> raw(query.begin() + start, query.begin() + end - 4);
  const uint16_t qtype = static_cast<uint16_t>((query[end - 4] << 8) | query[end - 3]);
  const uint16_t qclass = static_cast<uint16_t>((query[end - 2] << 8) | query[end - 1]);
  // A plain name is echoed as text, so that compressed answers can point at it.
  MessageParser reread(query);
  std::string text;
  if (reread.ReadHeader()) {
    // The text is used only if encoding it gives back the very bytes of the query; otherwise, as
    // for a name that holds a pointer, the raw bytes are echoed.
    if (auto q = reread.ReadQuestion(); q && EncodeName(q->name) == raw) text = q->name;
  }
  if (!text.empty()) return b.Question(WireName(text), qtype, qclass);
  return b.Question(WireName::Bytes(std::move(raw)), qtype, qclass);
}

ResponseBuilder& ResponseBuilder::Flags(uint16_t flags) {
  flags_ = flags;
  return *this;
}

ResponseBuilder& ResponseBuilder::SetFlag(uint16_t bit, bool on) {
  flags_ = on ? (flags_ | bit) : (flags_ & ~bit);
  return *this;
}

ResponseBuilder& ResponseBuilder::Rcode(uint8_t rcode) {
  // 0x8180 with RCODE 3 becomes 0x8183; bits of rcode above the low four are dropped.
  flags_ = static_cast<uint16_t>((flags_ & 0xFFF0) | (rcode & 0x0F));
  return *this;
}

ResponseBuilder& ResponseBuilder::Compress(bool on) {
  compress_ = on;
  return *this;
}

ResponseBuilder& ResponseBuilder::add(Section section, WireName name, uint16_t type, uint16_t klass,
                                      uint32_t ttl, std::vector<uint8_t> data,
                                      std::optional<WireName> target) {
  Entry e(std::move(name));
  // Stored with the entry rather than read in Build, so compression can be switched on and off
  // between entries.
  e.compress = compress_;
  e.type = type;
  e.klass = klass;
  e.ttl = ttl;
  e.data = std::move(data);
  e.target = std::move(target);
  entries_[section].push_back(std::move(e));
  // Questions have no length field, so Length called after Question still changes the record added
  // before it.
  if (section != kQuestion) lastSection_ = section;
  return *this;
}

ResponseBuilder& ResponseBuilder::Question(WireName name, uint16_t qtype, uint16_t qclass) {
  return add(kQuestion, std::move(name), qtype, qclass, 0, {}, std::nullopt);
}

ResponseBuilder& ResponseBuilder::Answer(WireName name, uint16_t type, uint16_t klass, uint32_t ttl,
                                         std::vector<uint8_t> data) {
  return add(kAnswer, std::move(name), type, klass, ttl, std::move(data), std::nullopt);
}

ResponseBuilder& ResponseBuilder::AnswerA(WireName name, std::string_view ip, uint32_t ttl) {
  return Answer(std::move(name), kTypeA, kClassINET, ttl, parseIPv4(ip));
}

ResponseBuilder& ResponseBuilder::AnswerNS(WireName name, WireName target, uint32_t ttl) {
  return add(kAnswer, std::move(name), kTypeNS, kClassINET, ttl, {}, std::move(target));
}

ResponseBuilder& ResponseBuilder::AnswerCNAME(WireName name, WireName target, uint32_t ttl) {
  return add(kAnswer, std::move(name), kTypeCNAME, kClassINET, ttl, {}, std::move(target));
}

ResponseBuilder& ResponseBuilder::Authority(WireName name, uint16_t type, uint16_t klass,
                                            uint32_t ttl, std::vector<uint8_t> data) {
  return add(kAuthority, std::move(name), type, klass, ttl, std::move(data), std::nullopt);
}

ResponseBuilder& ResponseBuilder::AuthorityNS(WireName name, WireName target, uint32_t ttl) {
  return add(kAuthority, std::move(name), kTypeNS, kClassINET, ttl, {}, std::move(target));
}

ResponseBuilder& ResponseBuilder::Additional(WireName name, uint16_t type, uint16_t klass,
                                             uint32_t ttl, std::vector<uint8_t> data) {
  return add(kAdditional, std::move(name), type, klass, ttl, std::move(data), std::nullopt);
}

ResponseBuilder& ResponseBuilder::AdditionalA(WireName name, std::string_view ip, uint32_t ttl) {
  return Additional(std::move(name), kTypeA, kClassINET, ttl, parseIPv4(ip));
}

ResponseBuilder& ResponseBuilder::Length(uint16_t length) {
  if (lastSection_ >= 0) entries_[lastSection_].back().length = length;
  return *this;
}

ResponseBuilder& ResponseBuilder::QuestionCount(uint16_t n) {
  counts_[kQuestion] = n;
  return *this;
}
ResponseBuilder& ResponseBuilder::AnswerCount(uint16_t n) {
  counts_[kAnswer] = n;
  return *this;
}
ResponseBuilder& ResponseBuilder::AuthorityCount(uint16_t n) {
  counts_[kAuthority] = n;
  return *this;
}
ResponseBuilder& ResponseBuilder::AdditionalCount(uint16_t n) {
  counts_[kAdditional] = n;
  return *this;
}

ResponseBuilder& ResponseBuilder::Raw(std::vector<uint8_t> bytes) {
  raw_.insert(raw_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> ResponseBuilder::Build() const {
  std::vector<uint8_t> out;
  putUint16(out, id_);
  putUint16(out, flags_);
  for (int s = 0; s < kSections; ++s) {
    // The order of the Section enum is also the order of the counts in the header. An override
    // changes just the number: AnswerCount(5) with one answer writes 5 and still one record.
    putUint16(out, counts_[s].value_or(static_cast<uint16_t>(entries_[s].size())));
  }
  NameWriter names(out);
  for (int s = 0; s < kSections; ++s) {
    for (const Entry& e : entries_[s]) {
      names.Write(e.name, e.compress);
      putUint16(out, e.type);
      putUint16(out, e.klass);
      if (s == kQuestion) continue;
      putUint32(out, e.ttl);
      // The length is known only after the data is written, since a compressed target may shrink
      // to a pointer, so two zero bytes hold its place. The place is kept as an index because
      // growing out may move its storage.
      const size_t lengthAt = out.size();
      putUint16(out, 0);
      if (e.target) {
        names.Write(*e.target, e.compress);
      } else {
        out.insert(out.end(), e.data.begin(), e.data.end());
      }
      // The length field itself does not count: with lengthAt 40 and four address bytes,
      // out.size() is 46 and the length 4. An override leaves the data as written.
      const uint16_t length = e.length.value_or(static_cast<uint16_t>(out.size() - lengthAt - 2));
      out[lengthAt] = static_cast<uint8_t>(length >> 8);
      out[lengthAt + 1] = static_cast<uint8_t>(length & 0xFF);
    }
  }
  out.insert(out.end(), raw_.begin(), raw_.end());
  return out;
}

Result<ParsedQuery> ParseQuery(std::span<const uint8_t> query) {
  MessageParser parser(query);
  auto header = parser.ReadHeader();
  if (!header) return std::unexpected(std::move(header.error()));
  // A header alone is an error here, while ReplyTo accepts it and echoes no question. Questions
  // after the first are not read.
  if (header->questions == 0) return Fail("query without a question");
  auto question = parser.ReadQuestion();
  if (!question) return std::unexpected(std::move(question.error()));
  return ParsedQuery{header->id, header->flags, std::move(question->name), question->type,
                     question->klass};
}

}  // namespace tavik::test
