#pragma once
// Debug-level marks of the window's start: each names a stage and how long
// after the process began it was reached, so a slow start shows where its
// time went (VORNET_LOG=debug). Only the first frames are marked.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornet::host::startup_trace {

// Logs the stage with the milliseconds since the process started.
void mark(std::string_view stage);

// Logs a stage another thread reached at `at` (steady clock), in the same way.
void mark_at(std::string_view stage, std::chrono::steady_clock::time_point at);

// Frames worth marking: the first few after the window came up, enough to
// follow a first page until its tiles have settled.
inline constexpr std::uint64_t kFramesMarked = 40;

// Milliseconds from the process's start to now (its start read from the
// kernel's record of the process, at the clock tick's resolution).
double since_process_start_ms();

}  // namespace vornet::host::startup_trace

namespace vornet::host {
struct HostUi;
}

namespace vornet::host::startup_trace {

// What the frame shows of the opened content, for the marks: " (read, model
// shown)" and the like; empty before the interface exists. Defined with the
// host view (host_view.cpp), whose unit holds the whole host state.
std::string content_state(const HostUi& host);

}  // namespace vornet::host::startup_trace
