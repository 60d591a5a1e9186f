#pragma once
// Replies, error bodies and operation records: how the viewer writes them
// and how the command-line client reads them back (tolerating members it
// does not know).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vornet-base/json.hpp"
#include "vornet-control/content.hpp"

namespace vornet::control {

__extension__ typedef unsigned __int128 Millis;  // millisecond counts

enum class ErrorCode : std::uint8_t {
  Rejected, Busy, Expired, Disconnected, Unavailable, StillRejected, StillUnavailable, CaptureUnavailable,
  CaptureFailed, Superseded, Transport, TransportUnknownOutcome, InvalidArguments, UnknownTool, UnknownOperation,
  WaitTimeout, OperationTerminal,
};

std::string_view text(ErrorCode code);

inline constexpr std::string_view error_hint = "Inspect state/capabilities; do not automatically replay mutations.";

struct ErrorBody {
  std::string code;
  std::string detail;
  std::optional<std::string> hint;
  std::optional<std::string> reason;
  bool operator==(const ErrorBody&) const = default;

  // The code's text, the detail and the fixed hint; no reason.
  static ErrorBody make(ErrorCode code, std::string_view detail);
  [[nodiscard]] ErrorBody with_reason(std::optional<std::string> reason) const;
  [[nodiscard]] nlohmann::json to_value() const;
};

struct Reply {
  std::uint32_t api = 1;
  std::optional<std::string> instance;
  std::optional<std::uint64_t> revision;
  nlohmann::json result;  // null in an error reply
  std::optional<ErrorBody> error;

  static Reply failure(std::optional<std::string> instance, std::optional<std::uint64_t> revision, ErrorBody body);
  // The reply as written: "api", "instance", "revision" and "result" always,
  // "error" only in an error reply.
  [[nodiscard]] nlohmann::json to_value() const&;
  // The same, moving the result out rather than copying it.
  [[nodiscard]] nlohmann::json to_value() &&;
};

enum class OperationStatus : std::uint8_t { Queued, Presented, Settled, Superseded, Failed, Canceled };
std::string_view text(OperationStatus status);

struct OperationRecord {
  std::uint64_t operation = 0;
  OperationStatus status = OperationStatus::Queued;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  Millis elapsed_ms = 0;
  std::optional<std::string> detail;
  std::optional<std::string> reason;
  std::optional<Millis> presented_ms;
  std::optional<Millis> settled_ms;
  std::string timing_origin;
  bool operator==(const OperationRecord&) const = default;

  // Fails when a millisecond count does not fit 64 bits.
  [[nodiscard]] std::expected<nlohmann::json, std::string> to_value() const;
};

// What a client waits for.
enum class Until : std::uint8_t { Presented, Settled };
std::expected<Until, std::string> until_from_str(std::string_view text);

// Readers of the client: unknown members are skipped.
std::expected<Reply, std::string> read_reply(const nlohmann::json& v);
// The envelope alone: as `read_reply`, except that the result, which can be
// large and is accepted whatever it holds, is neither walked nor copied (it
// reads as null).
std::expected<Reply, std::string> read_envelope(const nlohmann::json& v);
std::expected<ErrorBody, std::string> read_error_body(const nlohmann::json& v);
std::expected<OperationRecord, std::string> read_operation_record(const nlohmann::json& v);
std::expected<OperationStatus, std::string> read_operation_status(const nlohmann::json& v);

namespace reply {

// The value at a JSON Pointer, or null when it leads nowhere.
nlohmann::json field(const nlohmann::json& value, std::string_view pointer);

// {"error": body} with the code, the message as detail and the fixed hint.
nlohmann::json error(ErrorCode code, std::string_view message);
// The same with a JSON reader's error, its text as detail.
nlohmann::json error(ErrorCode code, const json::Error& e);

}  // namespace reply

}  // namespace vornet::control
