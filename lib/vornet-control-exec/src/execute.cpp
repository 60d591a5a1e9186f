// The arm table: one arm per operation. Read arms build a value from the
// viewer state; change arms dispatch one application command and record the
// change as an operation.
#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"

namespace vornet::control::exec {

Outcome Control::execute(const Command& command, Host& host) {
  switch (command.op) {
    case Op::Capabilities:
      return capabilities();
    case Op::State:
      return state_reply(host);
    case Op::Diagnostics:
      return diagnostics(host);
    case Op::Open:
      return open(command, host);
    case Op::Home:
      host.app.dispatch(application::command::ShowHome{});
      return record_mutation(host, false, std::nullopt, std::nullopt);
    case Op::Operation:
      return operation(*command.get<std::uint64_t>("operation"));
    case Op::Cancel:
      return cancel(*command.get<std::uint64_t>("operation"), host);
    case Op::Capture:
    case Op::RenderStill:
    case Op::StillStatus:
    case Op::StillCancel:
      return std::unexpected(std::string("Capture must use the host frame boundary"));
    case Op::List:
      return arms::list(command, host);
    case Op::Activate:
      return arms::activate(*this, command, host);
    case Op::Navigate:
      return arms::navigate(*this, command, host);
    case Op::ViewSet:
      return arms::view_set(*this, command, host);
    case Op::Lighting:
      return arms::lighting(*this, command, host);
    case Op::RenderOptions:
      return arms::render_options(*this, command, host);
    case Op::Environment:
      return arms::environment(*this, command, host);
    case Op::Sunlight:
      return arms::sunlight(*this, command, host);
    case Op::Appearance:
      return arms::appearance(command, host);
    case Op::Viewpoint:
      return arms::viewpoint(*this, command, host);
    case Op::ViewpointSet:
      return arms::viewpoint_set(*this, command, host);
    case Op::Viewport:
      return arms::viewport(*this, command, host);
    case Op::Measurements:
      return arms::measurements(command, host);
    case Op::Measure:
      return arms::measure(*this, command, host);
    case Op::SheetLinks:
      return arms::sheet_links(command, host);
    case Op::SheetZones:
      return arms::sheet_zones(command, host);
    case Op::SheetLabels:
      return arms::sheet_labels(command, host);
    case Op::SheetRows:
      return arms::sheet_rows(command, host);
    case Op::OpenSheetLink:
      return arms::open_sheet_link(*this, command, host);
    case Op::ActivateSheetLink:
      return arms::activate_sheet_link(*this, command, host);
    case Op::ActivateSheetLabel:
      return arms::activate_sheet_label(*this, command, host);
    case Op::ActivateSheetRow:
      return arms::activate_sheet_row(*this, command, host);
    case Op::FindElements:
      return arms::find_elements(command, host);
    case Op::SummarizeElements:
      return arms::summarize_elements(command, host);
    case Op::Element:
      return arms::element(command, host);
    case Op::ProjectInfo:
      return arms::project_info(command, host);
    case Op::LinkModels:
      return arms::link_models(command, host);
    case Op::ShowLinkIn3d:
      return arms::show_link_in_3d(*this, command, host);
    case Op::ShowElementIn3d:
      return arms::show_element_in_3d(*this, command, host);
    case Op::Drawings:
      return arms::drawings(command, host);
    case Op::Drawing:
      return arms::drawing(*this, command, host);
    case Op::Cutout:
      return arms::cutout(*this, command, host);
    case Op::ExportSheets:
      return arms::export_sheets(*this, command, host);
  }
  return std::unexpected(fmt::format("{} is not available in this build of Kestrin", command.tag()));
}

Outcome Control::cancel(std::uint64_t id, Host& host) {
  auto it = state_->operations_.find(id);
  if (it == state_->operations_.end()) {
    if (state_->operations_.empty())
      return std::unexpected(fmt::format("Unknown/expired operation: {} is not an operation of this viewer, which has "
                                         "recorded none since it started",
                                         id));
    return std::unexpected(fmt::format("Unknown/expired operation: {} is not among the operations kept, {} to {} "
                                       "(the newest {} are kept)",
                                       id, state_->operations_.begin()->first, state_->operations_.rbegin()->first, kOperationHistory));
  }
  Operation& op = it->second;
  if (op.generation != host.app.state().reader.generation() || !op.awaiting_target ||
      op.status != OperationStatus::Queued) {
    // Whatever the operation is, the refusal says what became of it.
    const std::string what = op.command.empty() ? std::string("a change") : op.command;
    std::string why;
    if (op.status != OperationStatus::Queued && op.status != OperationStatus::Presented)
      why = fmt::format("operation {} ({}) is {} already", id, what, text(op.status));
    else if (op.generation != host.app.state().reader.generation())
      why = fmt::format("operation {} ({}) belongs to a file or entry opened before the current one", id, what);
    else if (!op.awaiting_target)
      why = fmt::format("operation {} ({}) loads nothing; it is {}", id, what, text(op.status));
    else
      why = fmt::format("operation {} ({}) has loaded what it opens and is {}", id, what, text(op.status));
    return std::unexpected(fmt::format("Only the identified pending load can be canceled: {}; only an open or "
                                       "activation still loading can be", why));
  }
  op.status = OperationStatus::Canceled;
  host.app.dispatch(application::command::CancelOpening{});
  return operation(id);
}

}  // namespace vornet::control::exec
