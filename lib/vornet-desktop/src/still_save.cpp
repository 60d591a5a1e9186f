#include "vornet-desktop/still_save.hpp"

#include "vornet-desktop/sheet_export.hpp"
#include "worker_started.hpp"
#include "vornet-base/log.hpp"
#include "vornet-image/png.hpp"

namespace vornet::desktop::still_save {

using app::FailureCode;
namespace outcome = desktop::picker_process::outcome;

Encoder png_encoder() {
  return [](desktop::ExportWriter& out, const Image& image) -> std::expected<void, content::exporting::IoError> {
    if (!image.pixels) return std::unexpected(content::exporting::IoError{{}, "no image"});
    image::PngEncodeOptions options;
    options.srgb_chunk = true;
    auto png = image::encode_png(*image.pixels, image.width, image.height, 4, options);
    if (!png) return std::unexpected(content::exporting::IoError{{}, png.error()});
    return out.write(*png);
  };
}

Save::Save()
    : Save([dialogs = desktop::dialog::Dialogs{}](const std::string& prompt) { return dialogs.save_png(prompt); },
           png_encoder()) {}

Save::Save(SaveDialog dialog, Encoder encoder) : dialog_(std::move(dialog)), encoder_(std::move(encoder)) {}

Save::Save(Save&& other) noexcept
    : dialog_(std::move(other.dialog_)), encoder_(std::move(other.encoder_)), value_(std::exchange(other.value_, Idle{})) {}

Save& Save::operator=(Save&& other) noexcept {
  if (this != &other) {
    finish(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseWait));
    dialog_ = std::move(other.dialog_);
    encoder_ = std::move(other.encoder_);
    value_ = std::exchange(other.value_, Idle{});
  }
  return *this;
}

Save::~Save() {
  if (!std::holds_alternative<Saving>(value_)) return;
  if (!finish(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseWait))) {
    log_event(LogLevel::Warn, "Still image save still running at exit",
              {{"target", "vornet::runtime::still_save"}});
  }
}

State Save::state() const {
  return static_cast<State>(value_.index());
}

std::optional<std::filesystem::path> Save::replacing() const {
  if (const auto* confirm = std::get_if<Confirm>(&value_)) return confirm->destination.path();
  return std::nullopt;
}

void Save::failed(const Failure& failure) {
  log_event(LogLevel::Warn, failure.text(), {{"target", "vornet::runtime::still_save"}});
  value_ = Failed{};
}

void Save::write(desktop::Destination destination, Image image) {
  auto channel = one_slot_channel<Result>();
  auto thread = spawn_named("kestrin-still-save", [destination = std::move(destination), image = std::move(image),
                                                   encoder = encoder_, sender = std::move(channel.sender)]() mutable {
    auto written = desktop::export_destination::write_still(
        destination, [&](desktop::ExportWriter& out) { return encoder(out, image); });
    (void)sender.try_send(std::move(written));
  });
  if (!started(thread)) {
    failed(Failure(FailureCode::ViewerFailed).with_cause(kThreadNotStarted));
    return;
  }
  value_ = Saving{std::move(channel.receiver)};
}

void Save::apply(Action action) {
  if (auto* request = std::get_if<action::Request>(&action)) {
    if (!std::holds_alternative<Idle>(value_) && !std::holds_alternative<Saved>(value_) &&
        !std::holds_alternative<Failed>(value_)) {
      return;
    }
    auto picker = dialog_(request->prompt);
    if (!picker) return failed(picker.error());
    value_ = Choosing{std::move(*picker), std::move(request->image)};
  } else if (std::holds_alternative<action::Replace>(action)) {
    auto* confirm = std::get_if<Confirm>(&value_);
    if (confirm == nullptr) return;
    Confirm held = std::move(*confirm);
    write(std::move(held.destination), std::move(held.image));
  } else if (std::holds_alternative<action::Keep>(action)) {
    if (std::holds_alternative<Confirm>(value_)) value_ = Idle{};
  } else if (std::holds_alternative<Saved>(value_) || std::holds_alternative<Failed>(value_)) {
    value_ = Idle{};
  }
}

void Save::settle(std::expected<Result, ChannelError> received) {
  if (!received) {
    if (received.error() == ChannelError::Empty || received.error() == ChannelError::Timeout) return;
    return failed(Failure(FailureCode::ViewerFailed));
  }
  if (*received) {
    value_ = Saved{};
  } else {
    failed(received->error());
  }
}

void Save::poll() {
  if (auto* choosing = std::get_if<Choosing>(&value_)) {
    auto answer = choosing->picker.poll();
    if (std::holds_alternative<outcome::Running>(answer)) return;
    Image image = std::move(choosing->image);
    if (std::holds_alternative<outcome::Cancelled>(answer)) {
      value_ = Idle{};
    } else if (auto* failure = std::get_if<Failure>(&answer)) {
      failed(*failure);
    } else {
      const auto& path = std::get<outcome::Chosen>(answer).path;
      auto destination = desktop::Destination::select_exact(path, true, sheet_export::project_check());
      if (!destination) return failed(destination.error());
      if (destination->replaces()) {
        value_ = Confirm{std::move(*destination), std::move(image)};
      } else {
        write(std::move(*destination), std::move(image));
      }
    }
  } else if (auto* saving = std::get_if<Saving>(&value_)) {
    settle(saving->result.try_recv());
  }
}

bool Save::finish(std::chrono::milliseconds limit) {
  auto* saving = std::get_if<Saving>(&value_);
  if (saving == nullptr) return true;
  settle(saving->result.recv_for(limit));
  return !std::holds_alternative<Saving>(value_);
}

}  // namespace vornet::desktop::still_save
