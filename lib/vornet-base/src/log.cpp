#include "vornet-base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "vornet-base/thread.hpp"

namespace vornet {

namespace {
LogLevel initial_level() {
  const char* env = std::getenv("VORNET_LOG");
  if (env == nullptr) return LogLevel::Info;
  std::string_view v(env);
  if (v == "trace") return LogLevel::Trace;
  if (v == "debug") return LogLevel::Debug;
  if (v == "warn") return LogLevel::Warn;
  if (v == "error") return LogLevel::Error;
  return LogLevel::Info;
}

std::atomic<LogLevel>& level_slot() {
  static std::atomic<LogLevel> level{initial_level()};
  return level;
}

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& sink_slot() {
  static LogSink sink;
  return sink;
}

// Quotes a field value when it holds spaces, quotes, equals signs or control bytes.
std::string quote_if_needed(const std::string& value) {
  bool plain = !value.empty();
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7F) {
      plain = false;
      break;
    }
  }
  if (plain) return value;
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

void set_log_level(LogLevel level) { level_slot().store(level); }
LogLevel log_level() { return level_slot().load(); }

void set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(sink);
}

void log_event(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) {
  log_event(level, message, std::vector<LogField>(fields));
}

void log_event(LogLevel level, std::string_view message, const std::vector<LogField>& fields) {
  if (static_cast<int>(level) < static_cast<int>(log_level())) return;
  std::lock_guard lock(sink_mutex());
  if (sink_slot()) {
    sink_slot()(level, message, fields);
    return;
  }
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string line = std::string(stamp) + "." + std::to_string(ts.tv_nsec / 1000000 + 1000).substr(1) +
                     "Z " + std::string(to_string(level)) + " " + current_thread_name() + ": " +
                     std::string(message);
  for (const auto& f : fields) line += " " + f.name + "=" + quote_if_needed(f.value);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vornet
