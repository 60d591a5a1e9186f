#pragma once
// Saving a finished still as a PNG file the user chooses: save dialog, the
// ".png" check, confirmation before replacing, then the write on the thread
// "kestrin-still-save" through the no-overwrite export destination. Failures
// go to the log; the state only says the last save failed. Closing the viewer
// waits (bounded) for a save in flight, so the chosen file is published.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-desktop/export_destination.hpp"
#include "vornet-desktop/picker.hpp"

namespace vornet::desktop::still_save {

using app::Failure;
using desktop::picker_process::Picker;

// How long closing waits for a save in flight.
inline constexpr std::chrono::seconds kCloseWait{10};

// A finished still: RGBA8 pixels, rows top first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

// Encodes the image into the export's writer.
using Encoder = std::function<std::expected<void, content::exporting::IoError>(desktop::ExportWriter&, const Image&)>;
// An sRGB RGBA PNG of the image.
Encoder png_encoder();
// Starts the PNG save dialog with a prompt.
using SaveDialog = std::function<std::expected<Picker, Failure>(const std::string&)>;

namespace action {
struct Reset {};
struct Replace {};
struct Keep {};
struct Request {
  std::string prompt;
  Image image;
};
}  // namespace action
using Action = std::variant<action::Reset, action::Replace, action::Keep, action::Request>;

enum class State : std::uint8_t { Idle, Choosing, ConfirmReplace, Saving, Saved, Failed };

class Save {
 public:
  Save();
  Save(SaveDialog dialog, Encoder encoder);
  // A moved-from saver is left idle, so only one of the two waits for a save.
  Save(Save&& other) noexcept;
  Save& operator=(Save&& other) noexcept;
  // Waits up to `kCloseWait` for a save in flight and logs its outcome.
  ~Save();

  void apply(Action action);
  // The per-frame service pass.
  void poll();
  // Waits up to `limit` for a save in flight to end; true when none is left.
  bool finish(std::chrono::milliseconds limit);
  [[nodiscard]] State state() const;
  // The chosen file that a confirmation would replace; nothing in other states.
  [[nodiscard]] std::optional<std::filesystem::path> replacing() const;
  [[nodiscard]] bool busy() const { return state() == State::Saving; }

 private:
  using Result = std::expected<std::filesystem::path, Failure>;
  struct Choosing {
    Picker picker;
    Image image;
  };
  struct Confirm {
    desktop::Destination destination;
    Image image;
  };
  struct Saving {
    Receiver<Result> result;
  };
  struct Idle {};
  struct Saved {};
  struct Failed {};
  using Value = std::variant<Idle, Choosing, Confirm, Saving, Saved, Failed>;

  void write(desktop::Destination destination, Image image);
  void failed(const Failure& failure);
  void settle(std::expected<Result, ChannelError> received);

  SaveDialog dialog_;
  Encoder encoder_;
  Value value_ = Idle{};
};

}  // namespace vornet::desktop::still_save
