#pragma once
// Sources, openers and a host loop for driving the application without a window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "vornet-app/application.hpp"
#include "vornet-app/opening.hpp"
#include "vornet-content/session.hpp"

namespace app_test {

using namespace vornet;
using namespace vornet::app;
using namespace vornet::app::settings;

// Bytes in memory that can be made to change or to fail reading.
class Source final : public content::source::ReadAt {
 public:
  struct Faults {
    std::atomic<bool> changed{false};
    std::atomic<bool> unreadable{false};
  };
  Source(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::shared_ptr<Faults> faults)
      : bytes_(std::move(bytes)), faults_(std::move(faults)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_->size(); }
  content::Status validate() override;
  content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::shared_ptr<Faults> faults_;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

reader::Opener opener(std::vector<std::uint8_t> bytes, std::shared_ptr<Source::Faults> faults = nullptr);

// An opener that waits until released, to hold a read in flight.
reader::Opener gated(std::shared_ptr<std::atomic<bool>> gate, std::vector<std::uint8_t> bytes);

// Runs frames as the host does until nothing is loading: a parked sheet is
// presented at once, a parked model as the renderer would report it, and a
// given-up model is released. False when the loop timed out.
bool settle(application::Application& app, std::chrono::seconds limit = std::chrono::seconds(20));

// The content rows of the open project that are sheets, in list order.
std::vector<std::uint64_t> sheet_rows(const application::Application& app);

}  // namespace app_test
