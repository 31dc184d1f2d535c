#include "resolver/dnswire.h"

#include <cstring>
#include <utility>

namespace tavik {
namespace {

constexpr std::string_view kErrBaseLen = "insufficient data for base length type";
constexpr std::string_view kErrCalcLen = "insufficient data for calculated length type";
constexpr std::string_view kErrResourceLen = "insufficient data for resource body length";
constexpr std::string_view kErrReserved = "segment prefix is reserved";
constexpr std::string_view kErrInvalidPtr = "invalid pointer";
constexpr std::string_view kErrTooManyPtr = "too many pointers (>10)";
constexpr std::string_view kErrInvalidName = "invalid dns name";
constexpr std::string_view kErrNameTooLong = "name too long";
constexpr std::string_view kErrSegTooLong = "segment length too long";
constexpr std::string_view kErrZeroSegLen = "zero length segment";
constexpr std::string_view kErrNonCanonical = "non-canonical name";
constexpr std::string_view kErrNoBody = "no resource header read before its data";

// A wire name, its final "." counted, must stay below this many bytes.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxLabelLength = 63;
constexpr int kMaxPointers = 10;

// The readers below find out what failed as one of the reasons above (an empty one when
// nothing did) and compose the error once, here, out of line: under the sanitizers every
// temporary of an error inlined into a reader would widen that reader's stack frame, on
// every call and not only on the failing ones.
template <typename T>
[[gnu::noinline]] Result<T> composed(std::string_view reason) {
  return Fail(std::string(reason));
}
template <typename T>
[[gnu::noinline]] Result<T> composedNested(std::string_view phrase, std::string_view reason) {
  return FailWrap(phrase, Error(std::string(reason)));
}
// "unpacking header: <field>: ...", the one reason a header fails for.
[[gnu::noinline]] Result<MessageHeader> composedHeader(std::string_view field) {
  return FailWrap("unpacking header", Error::Wrap(field, Error(std::string(kErrBaseLen))));
}

void putUint16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Big-endian reads that refuse to cross the end of the message. `off` may already lie past
// the end (after a record whose length field overstates its data).
bool readUint16(std::span<const uint8_t> msg, size_t& off, uint16_t& v) {
  if (off > msg.size() || msg.size() - off < 2) return false;
  v = static_cast<uint16_t>((msg[off] << 8) | msg[off + 1]);
  off += 2;
  return true;
}

bool readUint32(std::span<const uint8_t> msg, size_t& off, uint32_t& v) {
  if (off > msg.size() || msg.size() - off < 4) return false;
  v = (uint32_t{msg[off]} << 24) | (uint32_t{msg[off + 1]} << 16) | (uint32_t{msg[off + 2]} << 8) |
      uint32_t{msg[off + 3]};
  off += 4;
  return true;
}

// Walks the name that starts at `start`, writing its decoded text to `out` unless that is
// null (an owner name is checked but never used), and sets `length` to the decoded length,
// its final "." counted, and `next` to the first byte after the name's own extent: after its
// terminating zero, or right after its first pointer. Returns the reason it fails, or "".
//
// Decisions where the rules are silent, following the classic decoders:
// - A label is bounds-checked before its bytes are looked at, so a label that both runs
//   past the end and holds a "." reports the missing data.
// - Pointers may point anywhere, backwards, forwards or at themselves; loops end at the
//   pointer limit, or earlier at the length limit when each turn adds a label.
// - The length limit is checked after every label, so a long name stops growing at once;
//   a name that is too long and also broken further on reports "name too long".
// - Length bytes 192-255 are all pointers; 64-191 are reserved.
std::string_view walkName(std::span<const uint8_t> msg, size_t start, size_t& next, size_t& length,
                          char* out) {
  length = 0;
  size_t cur = start;
  size_t end = start;  // extent of the name in the message, fixed at the first pointer
  int pointers = 0;
  for (;;) {
    if (cur >= msg.size()) return kErrBaseLen;
    const uint8_t c = msg[cur++];
    if (c == 0) break;
    switch (c & 0xC0) {
      case 0x00: {
        if (msg.size() - cur < c) return kErrCalcLen;
        const uint8_t* label = msg.data() + cur;
        if (std::memchr(label, '.', c) != nullptr) return kErrInvalidName;
        cur += c;
        if (length + c + 1 >= kMaxNameLength) return kErrNameTooLong;
        if (out != nullptr) {
          std::memcpy(out + length, label, c);
          out[length + c] = '.';
        }
        length += c + 1;
        break;
      }
      case 0xC0: {
        if (cur >= msg.size()) return kErrInvalidPtr;
        const uint8_t low = msg[cur++];
        if (pointers == 0) end = cur;
        if (++pointers > kMaxPointers) return kErrTooManyPtr;
        cur = (size_t{c & 0x3Fu} << 8) | low;
        break;
      }
      default:
        return kErrReserved;
    }
  }
  if (pointers == 0) end = cur;
  next = end;
  return {};
}

// walkName with the text kept in `name`, with its final "."; the root name is ".". The text
// is gathered on the stack first, so that the string is allocated once at its final size.
std::string_view decodeName(std::span<const uint8_t> msg, size_t start, size_t& next,
                            std::string& name) {
  char text[kMaxNameLength];
  size_t length = 0;
  std::string_view reason = walkName(msg, start, next, length, text);
  if (!reason.empty()) return reason;
  if (length == 0) {
    name.assign(1, '.');
  } else {
    name.assign(text, length);
  }
  return {};
}

// Steps `off` over a name without following its pointer or checking its labels' contents:
// a question's name is never used. A pointer counts as two bytes even when the message ends
// after its first byte; the field that follows then reports the missing data. Returns the
// reason it fails, or "".
std::string_view skipName(std::span<const uint8_t> msg, size_t& off) {
  for (;;) {
    if (off >= msg.size()) return kErrBaseLen;
    const uint8_t c = msg[off++];
    if (c == 0) return {};
    switch (c & 0xC0) {
      case 0x00:
        if (msg.size() - off < c) return kErrCalcLen;
        off += c;
        break;
      case 0xC0:
        ++off;
        return {};
      default:
        return kErrReserved;
    }
  }
}

}  // namespace

std::string CanonicalName(std::string_view host) {
  std::string name(host);
  if (name.empty() || name.back() != '.') name += '.';
  return name;
}

Status CheckNameLength(std::string_view canonicalName) {
  if (canonicalName.size() > kMaxNameLength) return composed<void>(kErrCalcLen);
  return {};
}

Result<std::vector<uint8_t>> BuildQuery(uint16_t id, uint16_t flags, std::string_view canonicalName,
                                        uint16_t qtype, uint16_t qclass) {
  constexpr std::string_view kPhrase = "packing Question";
  auto refuse = [&](std::string_view reason) {
    return FailWrap(kPhrase, Error::Wrap("Name", Error(std::string(reason))));
  };
  // Names of 256 bytes and more are normally refused by CheckNameLength first; they are
  // refused here as well so that no caller can build an oversized name.
  if (canonicalName.size() >= kMaxNameLength) return refuse(kErrNameTooLong);
  if (canonicalName.empty() || canonicalName.back() != '.') return refuse(kErrNonCanonical);

  std::vector<uint8_t> msg;
  msg.reserve(kQueryReserve);
  putUint16(msg, id);
  putUint16(msg, flags);
  putUint16(msg, 1);  // questions
  putUint16(msg, 0);  // answers
  putUint16(msg, 0);  // authorities
  putUint16(msg, 0);  // additionals

  if (canonicalName != ".") {
    // Every "." ends a label; the final one ends the last label.
    size_t begin = 0;
    for (size_t i = 0; i < canonicalName.size(); ++i) {
      if (canonicalName[i] != '.') continue;
      const size_t len = i - begin;
      if (len > kMaxLabelLength) return refuse(kErrSegTooLong);
      if (len == 0) return refuse(kErrZeroSegLen);
      msg.push_back(static_cast<uint8_t>(len));
      msg.insert(msg.end(), canonicalName.begin() + begin, canonicalName.begin() + i);
      begin = i + 1;
    }
  }
  msg.push_back(0);
  putUint16(msg, qtype);
  putUint16(msg, qclass);
  return msg;
}

std::string RcodeName(uint8_t rcode) {
  switch (rcode) {
    case 0:
      return "RCodeSuccess";
    case 1:
      return "RCodeFormatError";
    case 2:
      return "RCodeServerFailure";
    case 3:
      return "RCodeNameError";
    case 4:
      return "RCodeNotImplemented";
    case 5:
      return "RCodeRefused";
    default:
      return std::to_string(rcode);
  }
}

template <typename T>
Result<T> MessageParser::fail(std::string_view reason) const {
  return composed<T>(reason);
}

template <typename T>
Result<T> MessageParser::failNested(std::string_view phrase, std::string_view reason) const {
  return composedNested<T>(phrase, reason);
}

Result<MessageHeader> MessageParser::ReadHeader() {
  MessageHeader h;
  const std::pair<std::string_view, uint16_t*> fields[] = {
      {"id", &h.id},
      {"bits", &h.flags},
      {"questions", &h.questions},
      {"answers", &h.answers},
      {"authorities", &h.authorities},
      {"additionals", &h.additionals},
  };
  size_t off = offset_;
  for (const auto& [field, value] : fields) {
    if (!readUint16(msg_, off, *value)) {
      return composedHeader(field);
    }
  }
  offset_ = off;
  return h;
}

Status MessageParser::SkipQuestion() {
  size_t off = offset_;
  std::string_view step = "skipping Question Name";
  std::string_view reason = skipName(msg_, off);
  if (reason.empty()) {
    uint16_t ignored;
    reason = kErrBaseLen;
    if (!readUint16(msg_, off, ignored)) {
      step = "skipping Question Type";
    } else if (!readUint16(msg_, off, ignored)) {
      step = "skipping Question Class";
    } else {
      reason = {};
    }
  }
  if (!reason.empty()) return failNested<void>(step, reason);
  offset_ = off;
  return {};
}

Status MessageParser::SkipQuestions(uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (auto s = SkipQuestion(); !s) return s;
  }
  return {};
}

Result<Question> MessageParser::ReadQuestion() {
  Question q;
  size_t off = 0;
  std::string_view step = "unpacking Question Name";
  std::string_view reason = decodeName(msg_, offset_, off, q.name);
  if (reason.empty()) {
    reason = kErrBaseLen;
    if (!readUint16(msg_, off, q.type)) {
      step = "unpacking Question Type";
    } else if (!readUint16(msg_, off, q.klass)) {
      step = "unpacking Question Class";
    } else {
      reason = {};
    }
  }
  if (!reason.empty()) return failNested<Question>(step, reason);
  offset_ = off;
  return q;
}

Result<ResourceHeader> MessageParser::ReadResourceHeader(OwnerName owner) {
  ResourceHeader h;
  size_t off = 0;
  size_t length = 0;
  std::string_view field = "Name";
  std::string_view reason = owner == OwnerName::kDecode
                                ? decodeName(msg_, offset_, off, h.name)
                                : walkName(msg_, offset_, off, length, nullptr);
  if (reason.empty()) {
    reason = kErrBaseLen;
    if (!readUint16(msg_, off, h.type)) {
      field = "Type";
    } else if (!readUint16(msg_, off, h.klass)) {
      field = "Class";
    } else if (!readUint32(msg_, off, h.ttl)) {
      field = "TTL";
    } else if (!readUint16(msg_, off, h.length)) {
      field = "Length";
    } else {
      reason = {};
    }
  }
  if (!reason.empty()) return failNested<ResourceHeader>(field, reason);
  offset_ = off;
  haveBody_ = true;
  bodyOffset_ = off;
  bodyLength_ = h.length;
  return h;
}

// Ends the current record: the next one starts where its length field says, even when
// that lies past the end of the message (the next read then reports the missing data).
void MessageParser::endBody() {
  haveBody_ = false;
  offset_ = bodyOffset_ + bodyLength_;
}

Result<std::string> MessageParser::ReadA() {
  size_t off = bodyOffset_;
  uint32_t addr = 0;
  if (!haveBody_) return fail<std::string>(kErrNoBody);
  if (!readUint32(msg_, off, addr)) return fail<std::string>(kErrBaseLen);
  endBody();
  // Formatted in place: "255.255.255.255" fits the string's own buffer, so no allocation.
  // Each octet's digits are written by hand, at most three: the bound on the text is plain
  // to see, where an unchecked std::to_chars result left it to trust.
  char text[16];
  char* end = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = (addr >> shift) & 0xFF;
    if (octet >= 100) *end++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10) *end++ = static_cast<char>('0' + octet / 10 % 10);
    *end++ = static_cast<char>('0' + octet % 10);
    if (shift != 0) *end++ = '.';
  }
  return std::string(text, end);
}

Result<std::string> MessageParser::ReadName() {
  if (!haveBody_) return fail<std::string>(kErrNoBody);
  // Like the classic decoders, the target is read from the whole message, not from the
  // record's data alone: a compressed target points outside the data anyway.
  size_t ignored = 0;
  std::string name;
  std::string_view reason = decodeName(msg_, bodyOffset_, ignored, name);
  if (!reason.empty()) return fail<std::string>(reason);
  endBody();
  return name;
}

Status MessageParser::SkipResource() {
  if (!haveBody_) return fail<void>(kErrNoBody);
  if (msg_.size() - bodyOffset_ < bodyLength_) return fail<void>(kErrResourceLen);
  endBody();
  return {};
}

}  // namespace tavik
