#pragma once
// The record the control keeps of each accepted change, from its acceptance
// until it is presented, settled or superseded.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vornet-control-exec/control.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-control/reply.hpp"

namespace vornet::control::exec {

struct Operation {
  OperationStatus status = OperationStatus::Queued;
  std::uint64_t generation = 0;  // the reader's request generation at acceptance
  std::uint64_t revision = 0;    // the state revision the change shows at
  Clock::time_point accepted;
  std::optional<Millis> presented_ms, settled_ms;
  std::optional<std::string> detail, reason;
  nlohmann::json intent;
  bool awaiting_target = false;
  std::optional<app::reader::EntrySelection> target;
  std::optional<std::uint64_t> prior_session;
  bool opens_file = false;
  std::optional<std::array<std::uint32_t, 2>> viewport_request;
  std::string command;  // the request's operation, as refusals and the state name it
  // The document session an open ended in, once the file is open.
  std::optional<std::uint64_t> opened_session;
};

}  // namespace vornet::control::exec
