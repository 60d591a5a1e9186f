#include "list.hpp"

#include <cstdio>
#include <string>

#include "launch.hpp"

namespace vornet::cli {

int list(const std::filesystem::path& project, bool json_events) {
  (void)project;
  const std::string failure = "unsupported: this build cannot read project files yet";
  if (json_events) launch::emit_error(failure);
  std::string text = "Kestrin: cannot list project: " + failure + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace vornet::cli
