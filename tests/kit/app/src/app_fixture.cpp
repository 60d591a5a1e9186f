// The application kit's sources, openers and host loop.
#include "kit/app/app_fixture.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace app_test {

content::Status Source::validate() {
  if (faults_->changed) return std::unexpected(content::Error(content::ErrorKind::SourceChanged, "file changed"));
  return {};
}

content::Status Source::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (faults_->unreadable) return std::unexpected(content::Error(content::ErrorKind::Io, "Input/output error"));
  if (auto v = validate(); !v) return v;
  if (offset > bytes_->size() || buffer.size() > bytes_->size() - offset) {
    return std::unexpected(content::Error(content::ErrorKind::Io, "read past the end"));
  }
  if (!buffer.empty()) std::memcpy(buffer.data(), bytes_->data() + offset, buffer.size());
  return {};
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{}};
}

reader::Opener opener(std::vector<std::uint8_t> bytes, std::shared_ptr<Source::Faults> faults) {
  if (!faults) faults = std::make_shared<Source::Faults>();
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return [shared, faults](const std::atomic<bool>&) {
    return opening::content_with(std::make_unique<Source>(shared, faults), nullptr);
  };
}

reader::Opener gated(std::shared_ptr<std::atomic<bool>> gate, std::vector<std::uint8_t> bytes) {
  auto inner = std::make_shared<reader::Opener>(opener(std::move(bytes)));
  return [gate, inner](const std::atomic<bool>& cancel) mutable {
    while (!gate->load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (cancel.load()) return std::expected<content::ContentSession, Failure>(std::unexpected(Failure(FailureCode::Cancelled)));
    return (*inner)(cancel);
  };
}

bool settle(application::Application& app, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const bool parked = app.prepare();
    const auto& reader = app.state().reader;
    if (reader.handover() != 2) app.settle_handover();
    if (parked && reader.sheet_parked()) app.dispatch(application::command::SheetPresented{});
    if (parked && reader.model_parked()) app.model_presented(reader.generation(), std::nullopt);
    if (!parked && reader.idle()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<std::uint64_t> sheet_rows(const application::Application& app) {
  std::vector<std::uint64_t> sheets;
  for (const auto& row : app.state().reader.project()->rows) {
    if (row.kind == reader::Row::Kind::Sheet) sheets.push_back(row.entry);
  }
  return sheets;
}

}  // namespace app_test
