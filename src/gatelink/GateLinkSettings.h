// Ports, pauses and limits of the gate link. Defaults are the production
// values; tests shorten the pauses and pick free ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qiv::gatelink {

struct GateLinkPorts {
  uint16_t ServerPort = 9667;   // direct connections to the server and backup server gates
  uint16_t ListenPort = 9667;   // server role: where client gates connect
  uint16_t MessagePort = 9667;  // the conference server's message connection
  uint16_t ClientPort = 9668;   // UDP listener for announcements
  uint16_t AnnounceSourcePort = 9000;
  uint16_t AnnouncePort = 9668;
  std::string AnnounceAddress = "255.255.255.255";
};

struct GateLinkTimings {
  std::chrono::milliseconds reconnectInterval{5000};  // between connection attempts of a link that is down
  std::chrono::milliseconds announceInterval{5000};
  std::chrono::milliseconds directConnectWait{3000};  // pause after the server gate's direct link is made
  std::chrono::milliseconds connectTimeout{5000};     // bound on one connection attempt
  std::chrono::milliseconds peerWriteTimeout{3000};   // a gate that takes no bytes this long is cut off
  // A peer that answers nothing (not even keep-alive probes) this long is gone.
  std::chrono::milliseconds linkTimeout{10000};
  // Server role: a client gate connection that sends no frame and answers no
  // keep-alive probe this long is closed (its place in the table is freed).
  std::chrono::milliseconds clientIdleTimeout{60000};
  // How often a link asks its socket which journaled check-ins the peer's TCP
  // has acknowledged meanwhile (they then leave the journal).
  std::chrono::milliseconds ackPoll{200};
};

struct GateLinkLimits {
  size_t maxClientGates = 256;        // server role: further client gates are refused
  size_t maxConnectionsPerHost = 16;  // server role: connections of one client host; further ones are refused
  size_t backUpQueueRoom = 10000;     // frames kept for the server gate while its link is down
  // Frames (and their bytes) kept in memory for the conference server; journaled
  // check-ins beyond wait in the journal.
  size_t unsentRoom = 10000;
  size_t unsentBytes = 4u << 20;
  size_t relayQueueRoom = 1000;       // server role: frames waiting for one client gate; beyond, it is cut off
  // Server role: frames of one client host on their way (to the dispatcher,
  // then relayed to the other gates); beyond, its connections are not read.
  // Well below relayQueueRoom, so that no flooding host can fill a queue.
  size_t relayBudgetPerHost = 32;
};

}  // namespace qiv::gatelink
