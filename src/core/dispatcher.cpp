/*
 * Checks each page call against its table entry and runs the registered handler on the right
 * thread. invoke first posts the call to the single command thread, which reads the command's lane
 * and either runs it there or re-posts it to the pool. run then finds the handler, checks the
 * arguments for presence, type and path usability, and calls the handler inside a try block.
 * Handlers are registered through handle before calls arrive, and the handler map is read
 * afterwards without a lock.
 */
#include "core/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/path_style.h"

namespace vastmere {
namespace {

// Shared wording for mismatch messages: strings and paths read alike, as do string lists and path
// lists.
const char* kind_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::kString:
    case ArgKind::kPath:
      return "a string";
    case ArgKind::kBoolean:
      return "a boolean";
    case ArgKind::kStringList:
    case ArgKind::kPathList:
      return "an array of strings";
    case ArgKind::kChannel:
      return "a message channel";
    case ArgKind::kAnyJson:
      return "a JSON value";
  }
  return "?";
}

bool fits(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::kString:
    case ArgKind::kPath:
      return value.is_string();
    case ArgKind::kBoolean:
      return value.is_boolean();
    case ArgKind::kStringList:
    case ArgKind::kPathList:
      if (!value.is_array()) return false;
      for (const Json& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    // A channel arrives as an object whose "__channel" member holds a string or an unsigned
    // number; any other members are ignored.
    case ArgKind::kChannel: {
      if (!value.is_object()) return false;
      auto id = value.find("__channel");
      return id != value.end() && (id->is_string() || id->is_number_unsigned());
    }
    case ArgKind::kAnyJson:
      return true;
  }
  return false;
}

// Why a path argument (already of the right type) cannot name a file, or empty.
std::string path_problem(ArgKind kind, const Json& value) {
  const platform::PathStyle& style = platform::native_path_style();
  if (kind == ArgKind::kPath) return style.path_problem(value.get_ref<const std::string&>());
  // A path list reports only the first item that has a problem.
  if (kind == ArgKind::kPathList) {
    for (const Json& item : value) {
      if (std::string problem = style.path_problem(item.get_ref<const std::string&>());
          !problem.empty()) {
        return problem;
      }
    }
  }
  return {};
}

}  // namespace

std::string CommandArgs::string(std::string_view name) const {
  return args_.at(name).get<std::string>();
}

bool CommandArgs::boolean(std::string_view name) const { return args_.at(name).get<bool>(); }

std::vector<std::string> CommandArgs::strings(std::string_view name) const {
  return args_.at(name).get<std::vector<std::string>>();
}

// A numeric id becomes its decimal text, so 7 and "7" name the same channel.
Channel CommandArgs::channel(std::string_view name) const {
  const Json& id = args_.at(name).at("__channel");
  return Channel(*host_, id.is_string() ? id.get<std::string>() : id.dump());
}

const Json& CommandArgs::json(std::string_view name) const { return args_.at(name); }

Dispatcher::Dispatcher(HostServices& host, std::size_t pool_threads)
    : host_(host),
      pool_(std::make_unique<WorkQueue>(pool_threads)),
      command_thread_(std::make_unique<WorkQueue>(1)) {}

Dispatcher::~Dispatcher() {
  // The command thread may still hand work to the pool: stop it first.
  command_thread_.reset();
  pool_.reset();
}

void Dispatcher::handle(std::string_view name, Handler handler) {
  // Checked before insertion, so a misspelt name in a module's registration stops start-up instead
  // of leaving the command answered as unknown.
  if (find_command(name) == nullptr || handlers_.contains(name)) {
    std::fprintf(stderr, "command handler for \"%.*s\" is unknown or registered twice\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  handlers_.emplace(std::string(name), std::move(handler));
}

std::string Dispatcher::check_args(const CommandSpec& spec, const Json& args) {
  for (const ArgSpec& arg : spec.args) {
    // A non-object argument value fails on the first declared argument as missing; a command with
    // no declared arguments accepts it.
    auto it = args.is_object() ? args.find(arg.name) : args.end();
    if (!args.is_object() || it == args.end()) {
      return "command " + std::string(spec.name) + " is missing argument \"" +
             std::string(arg.name) + "\"";
    }
    if (!fits(arg.kind, *it)) {
      return "command " + std::string(spec.name) + ": argument \"" + std::string(arg.name) +
             "\" must be " + kind_text(arg.kind);
    }
    // Runs only after fits has confirmed the type, so path_problem may read the value as a string.
    if (std::string problem = path_problem(arg.kind, *it); !problem.empty()) {
      return "command " + std::string(spec.name) + ": argument \"" + std::string(arg.name) +
             "\" is not a usable path: " + problem;
    }
  }
  return {};
}

void Dispatcher::invoke(std::string name, Json args, Responder respond) {
  command_thread_->post([this, name = std::move(name), args = std::move(args),
                         respond = std::move(respond)]() mutable {
    const CommandSpec* spec = find_command(name);
    // The lane lookup happens on the command thread; an unknown name falls through and is answered
    // there by run.
    if (spec != nullptr && spec->lane == Lane::kPool) {
      pool_->post([this, name = std::move(name), args = std::move(args),
                   respond = std::move(respond)]() mutable { run(name, args, respond); });
    } else {
      run(name, args, respond);
    }
  });
}

void Dispatcher::run(const std::string& name, Json& args, const Responder& respond) {
  const CommandSpec* spec = find_command(name);
  auto handler = handlers_.find(name);
  if (spec == nullptr || handler == handlers_.end()) {
    respond(Reply::error("unknown command: " + name));
    return;
  }
  if (std::string problem = check_args(*spec, args); !problem.empty()) {
    respond(Reply::error(problem));
    return;
  }
  try {
    respond(
        handler->second(CommandArgs(args.is_object() ? std::move(args) : Json::object(), host_)));
  } catch (const std::exception& e) {
    // A handler bug must still answer the page rather than leave its promise waiting.
    respond(Reply::error(e.what()));
  }
}

}  // namespace vastmere
