// What the accepting and the testing of logins share: the texts of each
// side and the taking of a connection out of a side's logins.
#pragma once

#include <cstddef>
#include <string>

#include "caster/caster_state.h"

namespace corvanel {

// The texts that tell one side's login from the other's.
struct Side {
  bool isSource;
  EventKind connected;  // the kind of connectedLine
  const char* acceptErrorLine;
  const char* connectedLine;
  const char* closedLine;
  const char* timeoutLine;
  const char* tooLongLine;
  const char* unauthorizedLine;
  const char* name;  // starts the side's other lines
};

inline constexpr Side kSourceSide{true,
                                  EventKind::sourceConnected,
                                  "accept M error !",
                                  "sources connected OK, waitting sources login\n",
                                  "sources disconnected before login\n",
                                  "sources login timeout, closed\n",
                                  "sources request too long, closed\n",
                                  "sources 401 Unauthorized sent, closed\n",
                                  "sources"};
inline constexpr Side kClientSide{false,
                                  EventKind::roverConnected,
                                  "accept S error !",
                                  "clients connected OK, waitting clients login\n",
                                  "clients disconnected before login\n",
                                  "clients login timeout, closed\n",
                                  "clients request too long, closed\n",
                                  "clients 401 Unauthorized sent, closed\n",
                                  "clients"};

LoginSide& loginsOf(CasterState& state, const Side& side);

// Takes the connection out of the side's logins, leaving it open.
void releaseLogin(CasterState& state, const Side& side, LoginConnection* connection);

// Closes the connection and reports why, from its address.
void closeLogin(CasterState& state, const Side& side, LoginConnection* connection,
                const Event& why);

// Sends answer whole at the pace the peer reads, then closes; reports why
// at once, from its address. A peer that takes nothing for the send
// timeout is closed without the rest, with a line.
void answerAndClose(CasterState& state, const Side& side, LoginConnection* connection,
                    std::string answer, const Event& why);

// Hands an answer that ends its connection to the caster's closing sends,
// under the send timeout; address names a peer that stalls.
void sendThenClose(CasterState& state, SocketHandle handle, std::string answer,
                   const std::string& address);

// Reads what a connection still logging in has sent.
void onLoginReadable(CasterState& state, const Side& side, LoginConnection* connection);

// Reads, once, whatever the side's unfinished requests have sent so far.
void readPendingRequests(CasterState& state, const Side& side);

// Watches the side's listeners (the rovers' ones not yet: see showWaits).
void watchListeners(CasterState& state);

// Complete requests waiting for their test hold none of the side's slots
// and are not closed to make room (but those of an address that failed
// lately), up to this many: as many as max_clients, within these bounds,
// plus the side's slots. Each holds its connection's record, request
// buffer included, so the bound is also one of memory (shown on the page).
constexpr std::size_t kLeastQueuedRequests = 256;
constexpr std::size_t kMostQueuedRequests = 4096;
std::size_t mostQueuedRequests(const CasterSettings& settings);

}  // namespace corvanel
