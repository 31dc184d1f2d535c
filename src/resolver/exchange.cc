/*
 * Takes a name to a raw reply in a fixed order: canonical form and length check, random ID,
 * message, UDP exchange. The first step that fails ends the call, and ExchangeFailure tells
 * whether that was before sending or in the transport.
 */
#include "resolver/exchange.h"

#include <utility>

#include "base/random.h"
#include "base/text.h"
#include "resolver/dnswire.h"
#include "resolver/transport.h"

namespace tavik {

// The length is checked on the canonical form, while the error quotes the name as the caller gave
// it.
Result<std::string> CanonicalQueryName(std::string_view name) {
  std::string canonical = CanonicalName(name);
  if (Status length = CheckNameLength(canonical); !length) {
    return FailWrap("invalid hostname " + Quote(name), std::move(length.error()));
  }
  return canonical;
}

std::expected<Reply, ExchangeFailure> ExchangeQuery(const Context& ctx, const std::string& server,
                                                    const QuerySpec& query,
                                                    std::chrono::nanoseconds timeout) {
  // For failures before UDPQuery; those of the transport carry false.
  auto refused = [](Error error) {
    return std::unexpected(ExchangeFailure{std::move(error), true});
  };
  auto canonical = CanonicalQueryName(query.name);
  if (!canonical) return refused(std::move(canonical.error()));
  const uint16_t id = RandomUint16();
  auto message = BuildQuery(id, query.flags, *canonical, query.type, kClassINET);
  if (!message) {
    return refused(Error::Wrap("packing " + std::string(query.what), std::move(message.error())));
  }

  auto bytes = UDPQuery(ctx, server, *message, timeout);
  if (!bytes) return std::unexpected(ExchangeFailure{std::move(bytes.error()), false});
  return Reply{id, std::move(*bytes)};
}

}  // namespace tavik
