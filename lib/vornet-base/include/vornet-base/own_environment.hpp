#pragma once
// Settings the window gives its own process through the environment, which
// the libraries it loads read only from there (where the X input method keeps
// its compiled compose table, whether there is a desktop bus to connect to),
// and which the programs it starts must not see: they get the caller's
// environment as it was. Each is set only where the caller has not set it,
// and is named in a marker variable, so that every start of a program,
// wherever it is made in the viewer, leaves out exactly those and the marker.
#include <string>
#include <vector>

namespace vornet {

// Lists the names this process set for itself, separated by ':'.
inline constexpr const char* kOwnEnvironmentVariable = "VORNET_OWN_ENVIRONMENT";

// Sets `name` to `value` for this process, unless the caller's environment
// has it, and records it; true when set. Called before any thread starts:
// the C library's environment is not safe to change while others read it.
bool set_own_environment(const char* name, const std::string& value);

// The environment for a program started from here, as the variables of
// `environment` (this process's when null) without those the process set
// for itself and without the marker; null-terminated, pointing into the
// environment's own strings.
std::vector<char*> child_environment(char** environment = nullptr);

}  // namespace vornet
