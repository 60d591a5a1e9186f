#pragma once
// A scriptable engine for tests. Its "document" is text: whitespace-separated
// settings such as `pages=3 size=100x200 render_delay_ms=50`. Settings:
//   pages=N            page count (default 1)
//   password           the open fails with PasswordRequired
//   size=WxH           every page's size in points (default 612x792)
//   rotation=R         every page's rotation byte
//   render_delay_ms=N  each render sleeps this long first
//   hang_on=KIND       page|render|links|labels: that request never returns
//   hang_once_dir=DIR  hang only in the first process that claims DIR/claimed
//   starts_dir=DIR     each successful open leaves a file DIR/<pid>, and a helper
//                      whose input ends normally leaves DIR/clean-<pid>
//   render_gate=DIR    each render leaves DIR/rendering, then waits until the
//                      test makes DIR/go (so a test knows a helper is busy and
//                      says when it may come back)
// Rendered pixels encode their page position: blue = x mod 256, green = y mod
// 256, red = page index, alpha = 255.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "vornet-pdf/serve.hpp"

namespace vornet_pdf::testing {

// Creates an empty file; false when it exists already or cannot be made.
inline bool touch(const std::string& file, bool exclusive = false) {
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The process that started this one, as it was at the first call.
inline pid_t original_parent() {
  static const pid_t parent = ::getppid();
  return parent;
}

// Waits forever, but ends the process once its parent is gone, so a test that
// crashes leaves no stand-in helper behind.
inline void wait_while_parent_lives() {
  while (::getppid() == original_parent()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::_exit(1);
}

struct FakeCounters {
  std::atomic<int> opens{0}, pages{0}, labels{0}, links{0}, renders{0};
};

class FakeEngine : public serve::Engine {
 public:
  explicit FakeEngine(std::shared_ptr<FakeCounters> counters = std::make_shared<FakeCounters>())
      : counters_(std::move(counters)) {}

  std::expected<std::uint32_t, protocol::Failure> open(Bytes document) override {
    ++counters_->opens;
    std::istringstream in(std::string(document.begin(), document.end()));
    std::string token;
    bool password = false;
    while (in >> token) {
      auto eq = token.find('=');
      std::string key = token.substr(0, eq), value = eq == std::string::npos ? "" : token.substr(eq + 1);
      if (key == "pages") pages_ = static_cast<std::uint32_t>(std::stoul(value));
      if (key == "password") password = true;
      if (key == "size") {
        auto x = value.find('x');
        width_ = std::stof(value.substr(0, x));
        height_ = std::stof(value.substr(x + 1));
      }
      if (key == "rotation") rotation_ = static_cast<std::uint8_t>(std::stoul(value));
      if (key == "render_delay_ms") render_delay_ = std::chrono::milliseconds(std::stoi(value));
      if (key == "hang_on") hang_on_ = value;
      if (key == "hang_once_dir") hang_once_dir_ = value;
      if (key == "starts_dir") starts_dir_ = value;
      if (key == "render_gate") render_gate_ = value;
    }
    if (password) return std::unexpected(protocol::Failure::PasswordRequired);
    if (!starts_dir_.empty()) touch(starts_dir_ + "/" + std::to_string(::getpid()));
    return pages_;
  }

  [[nodiscard]] const std::string& starts_dir() const { return starts_dir_; }

  std::expected<protocol::PageInfo, protocol::Failure> page(std::uint32_t) override {
    ++counters_->pages;
    maybe_hang("page");
    return protocol::PageInfo{width_, height_, rotation_, 1.0f};
  }

  std::expected<std::optional<std::string>, protocol::Failure> label(std::uint32_t index) override {
    if (index == 0) ++counters_->labels;
    maybe_hang("labels");
    if (index % 2 == 1) return std::optional<std::string>();
    return std::optional<std::string>("L" + std::to_string(index + 1));
  }

  std::expected<std::vector<std::uint8_t>, protocol::Failure> render(std::uint32_t index,
                                                                     const serve::Placement& p) override {
    ++counters_->renders;
    maybe_hang("render");
    if (!render_gate_.empty()) {
      touch(render_gate_ + "/rendering");
      while (::access((render_gate_ + "/go").c_str(), F_OK) != 0) {
        if (::getppid() != original_parent()) ::_exit(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (render_delay_.count() > 0) std::this_thread::sleep_for(render_delay_);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(p.tile_width) * p.tile_height * 4);
    for (int y = 0; y < p.tile_height; ++y) {
      for (int x = 0; x < p.tile_width; ++x) {
        out.push_back(static_cast<std::uint8_t>(x - p.left));
        out.push_back(static_cast<std::uint8_t>(y - p.top));
        out.push_back(static_cast<std::uint8_t>(index));
        out.push_back(255);
      }
    }
    return out;
  }

  std::expected<std::vector<protocol::PageLink>, protocol::Failure> links(std::uint32_t index) override {
    ++counters_->links;
    maybe_hang("links");
    return std::vector<protocol::PageLink>{{10, 20, 5, 8, index + 1}};
  }

 private:
  void maybe_hang(const char* kind) {
    if (hang_on_ != kind) return;
    if (!hang_once_dir_.empty()) {
      if (!touch(hang_once_dir_ + "/claimed", true)) return;  // another process hung already
    }
    wait_while_parent_lives();
  }

  std::shared_ptr<FakeCounters> counters_;
  std::uint32_t pages_ = 1;
  float width_ = 612, height_ = 792;
  std::uint8_t rotation_ = 0;
  std::chrono::milliseconds render_delay_{0};
  std::string hang_on_, hang_once_dir_, starts_dir_, render_gate_;
};

}  // namespace vornet_pdf::testing
