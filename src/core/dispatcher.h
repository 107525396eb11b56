// Routes each command from the page to the handler its owning module registered. Calls
// may arrive on any thread; quick commands run on the single command thread, pool
// commands on the pool for blocking work. Every call gets exactly one reply, including
// unknown names and bad arguments, so no page promise is left hanging.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "core/host_services.h"
#include "core/json.h"
#include "core/result.h"
#include "core/work_queue.h"

namespace vastmere {

// A message channel the page passed as an argument; messages reach it before the reply.
class Channel {
 public:
  Channel(HostServices& host, std::string id) : host_(&host), id_(std::move(id)) {}
  void send(const Json& message) const { host_->send_channel_message(id_, message); }
  const std::string& id() const { return id_; }

 private:
  HostServices* host_;
  std::string id_;
};

// The arguments of one call, already checked against the command's table entry.
class CommandArgs {
 public:
  CommandArgs(Json args, HostServices& host) : args_(std::move(args)), host_(&host) {}
  std::string string(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::vector<std::string> strings(std::string_view name) const;
  Channel channel(std::string_view name) const;
  const Json& json(std::string_view name) const;

 private:
  Json args_;
  HostServices* host_;
};

using Handler = std::function<Reply(const CommandArgs&)>;
using Responder = std::function<void(const Reply&)>;

class Dispatcher {
 public:
  explicit Dispatcher(HostServices& host, std::size_t pool_threads = 4);
  ~Dispatcher();

  // Registration by the owning module, before the host runs. A name outside the command
  // table, or registered twice, is a programming error and ends the process.
  void handle(std::string_view name, Handler handler);

  // Queues one call; `respond` is called once, on a dispatcher thread.
  void invoke(std::string name, Json args, Responder respond);

  // The argument check alone: an empty text when the arguments fit the command.
  static std::string check_args(const CommandSpec& spec, const Json& args);

 private:
  void run(const std::string& name, Json& args, const Responder& respond);

  HostServices& host_;
  std::map<std::string, Handler, std::less<>> handlers_;  // constant once the host runs
  // Declared last: their threads are joined first on destruction.
  std::unique_ptr<WorkQueue> pool_;
  std::unique_ptr<WorkQueue> command_thread_;
};

}  // namespace vastmere
