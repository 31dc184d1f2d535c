#include "resolver/dnswire.h"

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

// A wire name, its final "." counted, must stay below this many bytes.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxLabelLength = 63;
constexpr int kMaxPointers = 10;

std::unexpected<Error> fail(std::string_view text) { return Fail(std::string(text)); }
std::unexpected<Error> failNested(std::string_view phrase, std::string_view text) {
  return FailWrap(phrase, Error(std::string(text)));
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

// Decodes the name that starts at `start` and sets `next` to the first byte after the
// name's own extent: after its terminating zero, or right after its first pointer.
//
// Decisions where the rules are silent, following the classic decoders:
// - A label is bounds-checked before its bytes are looked at, so a label that both runs
//   past the end and holds a "." reports the missing data.
// - Pointers may point anywhere, backwards, forwards or at themselves; loops end at the
//   pointer limit, or earlier at the length limit when each turn adds a label.
// - The length limit is checked after every label, so a long name stops growing at once;
//   a name that is too long and also broken further on reports "name too long".
// - Length bytes 192-255 are all pointers; 64-191 are reserved.
Result<std::string> decodeName(std::span<const uint8_t> msg, size_t start, size_t& next) {
  std::string name;
  size_t cur = start;
  size_t end = start;  // extent of the name in the message, fixed at the first pointer
  int pointers = 0;
  for (;;) {
    if (cur >= msg.size()) return fail(kErrBaseLen);
    const uint8_t c = msg[cur++];
    if (c == 0) break;
    switch (c & 0xC0) {
      case 0x00: {
        if (msg.size() - cur < c) return fail(kErrCalcLen);
        for (size_t i = cur; i < cur + c; ++i) {
          if (msg[i] == '.') return fail(kErrInvalidName);
        }
        name.append(reinterpret_cast<const char*>(msg.data() + cur), c);
        name += '.';
        cur += c;
        if (name.size() >= kMaxNameLength) return fail(kErrNameTooLong);
        break;
      }
      case 0xC0: {
        if (cur >= msg.size()) return fail(kErrInvalidPtr);
        const uint8_t low = msg[cur++];
        if (pointers == 0) end = cur;
        if (++pointers > kMaxPointers) return fail(kErrTooManyPtr);
        cur = (size_t{c & 0x3Fu} << 8) | low;
        break;
      }
      default:
        return fail(kErrReserved);
    }
  }
  if (pointers == 0) end = cur;
  // The root name. push_back rather than assigning a literal: GCC 12 at -O3 misreads the
  // literal copy into the emptied string as an overlapping memcpy (-Wrestrict).
  if (name.empty()) name.push_back('.');
  next = end;
  return name;
}

// Steps over a name without following its pointer or checking its labels' contents: a
// question's name is never used. A pointer counts as two bytes even when the message ends
// after its first byte; the field that follows then reports the missing data.
Result<size_t> skipName(std::span<const uint8_t> msg, size_t off) {
  for (;;) {
    if (off >= msg.size()) return fail(kErrBaseLen);
    const uint8_t c = msg[off++];
    if (c == 0) return off;
    switch (c & 0xC0) {
      case 0x00:
        if (msg.size() - off < c) return fail(kErrCalcLen);
        off += c;
        break;
      case 0xC0:
        return off + 1;
      default:
        return fail(kErrReserved);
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
  if (canonicalName.size() > kMaxNameLength) return fail(kErrCalcLen);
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

Result<MessageHeader> MessageParser::ReadHeader() {
  MessageHeader h;
  const std::pair<const char*, uint16_t*> fields[] = {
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
      return FailWrap("unpacking header", Error::Wrap(field, Error(std::string(kErrBaseLen))));
    }
  }
  offset_ = off;
  return h;
}

Status MessageParser::SkipQuestion() {
  auto name = skipName(msg_, offset_);
  if (!name) return FailWrap("skipping Question Name", std::move(name.error()));
  size_t off = *name;
  uint16_t ignored;
  if (!readUint16(msg_, off, ignored)) return failNested("skipping Question Type", kErrBaseLen);
  if (!readUint16(msg_, off, ignored)) return failNested("skipping Question Class", kErrBaseLen);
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
  auto name = decodeName(msg_, offset_, off);
  if (!name) return FailWrap("unpacking Question Name", std::move(name.error()));
  q.name = std::move(*name);
  if (!readUint16(msg_, off, q.type)) return failNested("unpacking Question Type", kErrBaseLen);
  if (!readUint16(msg_, off, q.klass)) return failNested("unpacking Question Class", kErrBaseLen);
  offset_ = off;
  return q;
}

Result<ResourceHeader> MessageParser::ReadResourceHeader() {
  ResourceHeader h;
  size_t off = 0;
  auto name = decodeName(msg_, offset_, off);
  if (!name) return FailWrap("Name", std::move(name.error()));
  h.name = std::move(*name);
  if (!readUint16(msg_, off, h.type)) return failNested("Type", kErrBaseLen);
  if (!readUint16(msg_, off, h.klass)) return failNested("Class", kErrBaseLen);
  if (!readUint32(msg_, off, h.ttl)) return failNested("TTL", kErrBaseLen);
  if (!readUint16(msg_, off, h.length)) return failNested("Length", kErrBaseLen);
  offset_ = off;
  haveBody_ = true;
  bodyOffset_ = off;
  bodyLength_ = h.length;
  return h;
}

Status MessageParser::requireBody() const {
  if (!haveBody_) return Fail("no resource header read before its data");
  return {};
}

// Ends the current record: the next one starts where its length field says, even when
// that lies past the end of the message (the next read then reports the missing data).
void MessageParser::endBody() {
  haveBody_ = false;
  offset_ = bodyOffset_ + bodyLength_;
}

Result<std::string> MessageParser::ReadA() {
  if (auto s = requireBody(); !s) return std::unexpected(std::move(s.error()));
  size_t off = bodyOffset_;
  uint32_t addr = 0;
  if (!readUint32(msg_, off, addr)) return fail(kErrBaseLen);
  endBody();
  return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xFF) + "." +
         std::to_string((addr >> 8) & 0xFF) + "." + std::to_string(addr & 0xFF);
}

Result<std::string> MessageParser::ReadName() {
  if (auto s = requireBody(); !s) return std::unexpected(std::move(s.error()));
  // Like the classic decoders, the target is read from the whole message, not from the
  // record's data alone: a compressed target points outside the data anyway.
  size_t ignored = 0;
  auto name = decodeName(msg_, bodyOffset_, ignored);
  if (name) endBody();
  return name;
}

Status MessageParser::SkipResource() {
  if (auto s = requireBody(); !s) return s;
  if (msg_.size() - bodyOffset_ < bodyLength_) return fail(kErrResourceLen);
  endBody();
  return {};
}

}  // namespace tavik
