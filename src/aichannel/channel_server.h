// The AI channel's loopback HTTP service: one thread waits on the listener and on every
// open connection at once, so that a client which is slow to send costs a descriptor and a
// buffer rather than a thread; a few workers answer complete requests. One request per
// connection; every reply is complete and then the connection closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "aichannel/ai_channel_state.h"
#include "aichannel/scan_source.h"
#include "core/host_services.h"

namespace vastmere::aichannel {

struct ChannelLimits {
  std::uint16_t port = 8284;  // tried first; then any free port
  // Open connections at once; a newcomer beyond it pushes out the one that has been
  // sending its request longest.
  std::size_t max_connections = 1024;
  // The whole request must arrive within this (not each piece of it).
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::milliseconds send_deadline{5'000};
  std::size_t workers = 4;
};

class ChannelServer {
 public:
  ChannelServer(AiChannelState& state, ScanSource& scans, HostServices& host,
                ChannelLimits limits = {});
  ~ChannelServer();  // stops and joins (tests; the program keeps its channel to the end)
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Binds 127.0.0.1 (the preferred port, else a free one), stores the port in the state,
  // prints the listening line and starts serving. False when nothing could be bound.
  bool start();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vastmere::aichannel
