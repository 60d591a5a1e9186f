#pragma once
// The shown sheet as one image, until the sheet presenter lands: the display
// level that covers the window is read tile by tile on a worker thread, then
// handed to the interface as one texture. The sheet view places it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gui/shape.hpp>

#include "vornet-app/application.hpp"

namespace vornet::host {

class SheetOverview {
 public:
  static constexpr gui::TextureId kTexture = gui::TextureId{1} << 40;

  SheetOverview() = default;
  SheetOverview(const SheetOverview&) = delete;
  SheetOverview& operator=(const SheetOverview&) = delete;
  ~SheetOverview();

  // Follows the shown sheet: a new one starts a read whose level covers
  // `target` pixels (at most `max_side` per side); `wake` is called from the
  // worker when the image is ready.
  void poll(const app::application::Application& app, std::array<std::uint32_t, 2> target, std::uint32_t max_side,
            const std::function<void()>& wake);
  // The texture changes since the last call, for the interface's renderer.
  std::vector<gui::TextureDelta> take_uploads();
  std::vector<gui::TextureId> take_frees();

  // Shown: the texture is current for the shown sheet.
  [[nodiscard]] bool ready() const { return shown_.has_value(); }
  [[nodiscard]] bool loading() const;
  // The level-0 display size of the shown sheet.
  [[nodiscard]] std::array<float, 2> content() const { return content_; }
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
  };
  struct Shared {
    std::mutex mutex;
    std::optional<std::expected<Image, std::string>> result;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
  };
  void stop();

  const document::Plan* plan_ = nullptr;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  std::optional<std::uint64_t> shown_;  // the sheet's plan identity the texture shows
  std::array<float, 2> content_{};
  std::optional<std::string> failure_;
  std::vector<gui::TextureDelta> uploads_;
  std::vector<gui::TextureId> frees_;
  bool has_texture_ = false;
};

}  // namespace vornet::host
