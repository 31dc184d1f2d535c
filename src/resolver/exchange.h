// One query to one server, as every stage of the resolver sends it: the name made canonical
// and checked, a fresh ID drawn, the message built and exchanged. Reading the reply is left
// to the readers of response.h, which are given the ID the query went out with.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "resolver/context.h"

namespace tavik {

// What a query asks.
struct QuerySpec {
  std::string_view name;  // as the caller has it: quoted so in messages, made canonical here
  uint16_t type = 0;
  uint16_t flags = 0;
  // "A query", "NS query", ...: a name the builder refuses reads "packing <what>: <cause>".
  std::string_view what;
};

// The datagram that came back and the ID of the query it answers.
struct Reply {
  uint16_t id = 0;
  std::vector<uint8_t> bytes;
};

struct ExchangeFailure {
  Error error;
  // The name was refused before anything was sent: any other server would refuse it alike.
  bool refused = false;
};

// The canonical form of `name`; one longer than 255 bytes is refused as
// "invalid hostname %q: %w".
[[nodiscard]] Result<std::string> CanonicalQueryName(std::string_view name);

// Sends `query` to `server` under `ctx` and returns the reply. A refused name fails with
// CanonicalQueryName's error or "packing <what>: %w"; a failed exchange with the transport's
// error, unwrapped.
[[nodiscard]] std::expected<Reply, ExchangeFailure> ExchangeQuery(const Context& ctx,
                                                                  const std::string& server,
                                                                  const QuerySpec& query,
                                                                  std::chrono::nanoseconds timeout);

}  // namespace tavik
