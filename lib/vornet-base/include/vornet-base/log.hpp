#pragma once
// Structured log events: a message and named fields, one line each on stderr.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornet {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

struct LogField {
  std::string name;
  std::string value;
};

// Writes one event. Events below the current level are dropped.
void log_event(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});
void log_event(LogLevel level, std::string_view message, const std::vector<LogField>& fields);

// The lowest level written (Info by default; VORNET_LOG=trace|debug|info|warn|error overrides).
void set_log_level(LogLevel level);
LogLevel log_level();

// Sends events to `sink` instead of stderr (tests capture events this way); an
// empty function restores stderr.
using LogSink = std::function<void(LogLevel, std::string_view message, const std::vector<LogField>&)>;
void set_log_sink(LogSink sink);

std::string_view to_string(LogLevel level);

}  // namespace vornet
