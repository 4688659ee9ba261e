#include "lib/dispatcher.hpp"

#include "lib/app.hpp"

namespace brimble {

// Placeholder until the full command table lands.
bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Reply reply) {
  if (name == "get_app_version") {
    reply(true, "\"" BRIMBLE_VERSION "\"");
    return true;
  }
  reply(false, "Command " + std::string(name) + " not found");
  return false;
}

}  // namespace brimble
