#include "launch.hpp"

#include <cstdio>

#include "vornet-base/json.hpp"

namespace vornet::launch {

void emit(const nlohmann::json& event) {
  // nlohmann::json keeps object members in a sorted map, so keys come out in
  // ascending byte order. Invalid UTF-8 in titles is replaced, never thrown on.
  (void)emit_compact(json::write_compact(event));
}

bool emit_compact(std::string event) {
  event += '\n';
  const bool written = std::fwrite(event.data(), 1, event.size(), stdout) == event.size();
  return std::fflush(stdout) == 0 && written;
}

void emit_error(const std::string& detail) { emit({{"detail", detail}, {"event", "error"}}); }

}  // namespace vornet::launch
