#include "vornet-desktop/sheet_export_details.hpp"

#include "worker_started.hpp"

namespace vornet::desktop::sheet_export_details {

using app::Failure;
using app::FailureCode;
namespace exports = app::reader::sheet_export;

namespace {

Result facts(exports::SheetExport request) {
  auto& single = std::get<exports::Single>(request.selection);
  single.format = exports::SheetFormat::Png;
  auto png = request.details();
  if (!png) return std::unexpected(std::move(png.error()));
  Facts out;
  static_cast<exports::SheetDetails&>(out) = std::move(*png);
  single.format = exports::SheetFormat::Pdf;
  auto pdf = request.details();
  if (pdf) {
    out.page[0] = pdf->page[0];
    out.page[1] = pdf->page[1];
  } else if (pdf.error().kind() == app::FailureCode::ExportNoPaperSize) {
    out.paper = std::move(pdf.error());
  } else {
    return std::unexpected(std::move(pdf.error()));
  }
  return out;
}

}  // namespace

std::optional<Result> Details::poll(const app::reader::Reader& reader, std::uint64_t project, std::uint64_t row) {
  const Key key{project, row};
  if (running_ && running_->thread.is_finished()) {
    auto joined = running_->thread.join();
    held_.emplace(running_->key, joined ? std::move(*joined)
                                        : Result(std::unexpected(Failure(FailureCode::ViewerFailed)
                                                                     .with_cause("sheet metadata worker stopped"))));
    running_.reset();
  }
  if (held_ && held_->first == key) return held_->second;
  if (!running_) {
    auto request = exports::export_sheet(reader, row, exports::SheetFormat::Pdf);
    if (!request) {
      held_.emplace(key, std::unexpected(request.error()));
      return held_->second;
    }
    auto thread = spawn_named("kestrin-sheet-metadata", [request = std::move(*request)] { return facts(request); });
    if (!started(thread)) {
      held_.emplace(key, std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(kThreadNotStarted)));
      return held_->second;
    }
    running_.emplace(Running{key, std::move(thread)});
  }
  if (held_ && held_->first == key) return held_->second;
  return std::nullopt;
}

}  // namespace vornet::desktop::sheet_export_details
