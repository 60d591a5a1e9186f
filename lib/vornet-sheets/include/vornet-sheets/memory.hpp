#pragma once
// Texture and drawing memory: how sheet presentation spends the shared
// preparation budget.
// - `TextureMemory` is the ledger of overview textures: each holds a lease of
//   its own; a dropped texture's reservation waits until the GPU completion
//   clock has passed the frames that drew it.
// - `DrawingMemory` holds the drawing pool, a few large reservations that
//   cover what the tile presenter may use this frame, shrunk and grown once a
//   frame; `admit` hands the granted bytes to the presenter as its allowances.
//
// The host's memory step runs, once a frame: `TextureMemory::update`,
// `Tiles::release_finished`, `TextureMemory::take_wanted`,
// `DrawingMemory::admit`, then `Tiles::apply_memory` with its decision.
//
// Threading: `TextureMemory` is a handle to one mutex-protected state, locked
// before the budget's own lock. `DrawingMemory` belongs to the memory step.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "vornet-content/memory.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/raster_cache.hpp"
#include "vornet-render/completion.hpp"

namespace vornet::render::sheets {

namespace tiles {
class Tiles;
}

inline constexpr std::size_t kMaxTextureLeases = 1024;
inline constexpr std::size_t kMaxPoolReservations = 128;

class TextureMemory;

// An overview texture's reservation (work kind 5). Dropping it parks the
// reservation until the GPU has passed the current frames.
class TextureLease {
 public:
  TextureLease(std::shared_ptr<TextureMemory> memory, std::optional<content::Reservation> reservation);
  TextureLease(TextureLease&&) noexcept = default;
  TextureLease& operator=(TextureLease&&) noexcept = default;
  ~TextureLease();

  // Moves the reservation to its second phase, once the texture exists.
  std::expected<void, std::string> displayed();
  [[nodiscard]] const std::optional<content::Reservation>& reservation() const { return reservation_; }

 private:
  std::shared_ptr<TextureMemory> memory_;
  std::optional<content::Reservation> reservation_;
};

class TextureMemory : public std::enable_shared_from_this<TextureMemory> {
 public:
  explicit TextureMemory(std::shared_ptr<content::PreparationBudget> budget);

  // Puts this ledger into the interface context, where overview textures find it.
  void install(gui::Context& ctx);
  // A lease for a `width` x `height` RGBA texture; none when no ledger is
  // installed in the context; the refusal's text otherwise.
  static std::expected<std::optional<TextureLease>, std::string> reserve(gui::Context& ctx, std::uint32_t width,
                                                                         std::uint32_t height);
  std::expected<TextureLease, std::string> reserve(std::uint32_t width, std::uint32_t height);
  // Installs the completion clock (none: the renderer is gone) and returns the
  // reservations the GPU is done with.
  void update(std::optional<GpuCompletion> completion);
  // The bytes refused since the last call, cleared.
  content::memory::Bytes take_wanted();
  // The same without clearing them.
  [[nodiscard]] content::memory::Bytes wanted() const;

  [[nodiscard]] std::size_t leases() const;
  [[nodiscard]] std::size_t retiring() const;

  struct State;

 private:
  friend class TextureLease;
  void end_lease(std::optional<content::Reservation> reservation);
  std::shared_ptr<State> state_;
};

class DrawingPool {
 public:
  struct Reserve {
    std::uint64_t peak_working = 0;
    std::uint64_t peak_encoded = 0;
    std::uint64_t wanted_host = 0;
    std::uint64_t wanted_device = 0;
    std::uint64_t scratch = 0;
  };
  // Shrinks and grows the pool towards the wanted bytes; returns its totals.
  content::memory::Bytes admit_viewer(content::PreparationBudget& budget, content::memory::Bytes want,
                                      content::memory::Bytes floor, const Reserve& reserve);
  [[nodiscard]] content::memory::Bytes totals() const;
  [[nodiscard]] std::size_t size() const { return reservations_.size(); }

 private:
  std::vector<content::Reservation> reservations_;
};

class DrawingMemory {
 public:
  explicit DrawingMemory(std::shared_ptr<content::PreparationBudget> budget) : budget_(std::move(budget)) {}

  // `live`: the viewer presents a sheet and nothing else is pending. Sets the
  // presenter's allowances and pool admission; returns the decision with the
  // pool's totals as its limits.
  content::memory::Decision admit(bool live, tiles::Tiles& presenter, content::CacheBudget& cache,
                                  const content::memory::Decision& decision, content::memory::Bytes wanted);
  [[nodiscard]] const DrawingPool& pool() const { return pool_; }

 private:
  std::shared_ptr<content::PreparationBudget> budget_;
  DrawingPool pool_;
};

}  // namespace vornet::render::sheets
