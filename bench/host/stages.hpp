#pragma once
// Runs a program and reads the start-up stages it reports on standard error,
// each a line naming the stage and the milliseconds since the process began:
// the viewer's debug marks (`stage="NAME" ... since_process_start_ms=MS`) and
// the bare window's own lines (`  NAME: MS ms`).
#include <map>
#include <string>
#include <vector>

namespace host_bench {

// The stages seen, by name, until `last` was seen or `limit_ms` passed; then
// the program is ended (terminate, then kill) and waited for. `env` holds
// "NAME=VALUE" entries added to the inherited environment.
std::map<std::string, double> run_for_stages(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                             const std::string& last, double limit_ms);

}  // namespace host_bench
