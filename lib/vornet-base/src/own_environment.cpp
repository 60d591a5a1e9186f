#include "vornet-base/own_environment.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace vornet {

namespace {

// Whether the entry "NAME=VALUE" is named `name`.
bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

// The value of `name` in `environment`, or none.
const char* lookup(char** environment, std::string_view name) {
  for (char** e = environment; e != nullptr && *e != nullptr; ++e)
    if (names(*e, name)) return *e + name.size() + 1;
  return nullptr;
}

}  // namespace

bool set_own_environment(const char* name, const std::string& value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr || std::strchr(name, ':') != nullptr)
    return false;
  if (std::getenv(name) != nullptr) return false;
  std::string marker;
  if (const char* listed = std::getenv(kOwnEnvironmentVariable)) marker = std::string(listed) + ":";
  marker += name;
  if (setenv(kOwnEnvironmentVariable, marker.c_str(), 1) != 0) return false;
  return setenv(name, value.c_str(), 1) == 0;
}

std::vector<char*> child_environment(char** environment) {
  if (environment == nullptr) environment = environ;
  const char* listed = lookup(environment, kOwnEnvironmentVariable);
  const std::string_view own = listed != nullptr ? listed : "";
  auto set_here = [&](std::string_view entry) {
    if (names(entry, kOwnEnvironmentVariable)) return true;
    for (std::size_t at = 0; at < own.size();) {
      const std::size_t end = std::min(own.find(':', at), own.size());
      if (end > at && names(entry, own.substr(at, end - at))) return true;
      at = end + 1;
    }
    return false;
  };
  std::vector<char*> out;
  for (char** e = environment; e != nullptr && *e != nullptr; ++e)
    if (!set_here(*e)) out.push_back(*e);
  out.push_back(nullptr);
  return out;
}

}  // namespace vornet
