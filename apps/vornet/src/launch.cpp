#include "launch.hpp"

#include <cstdio>

namespace vornet::launch {

void emit(const nlohmann::json& event) {
  // nlohmann::json keeps object members in a sorted map, so keys come out in
  // ascending byte order. Invalid UTF-8 in titles is replaced, never thrown on.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void emit_error(const std::string& detail) { emit({{"detail", detail}, {"event", "error"}}); }

}  // namespace vornet::launch
