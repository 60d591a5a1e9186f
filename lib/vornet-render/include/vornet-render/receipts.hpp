#pragma once
// Upload receipts: the asset ids one upload consists of, stamped by the render
// side with a GPU generation once every listed asset is resident. The table
// refers to receipts weakly; holders own them.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-render/completion.hpp"

namespace vornet::render {

using MeshId = std::uint64_t;   // 0 is never a mesh
using ImageId = std::uint64_t;  // 0 is never an image
using Text = std::string;
template <typename T>
using Outcome = std::expected<T, Text>;

inline constexpr std::size_t kReceiptSlots = 32;
inline constexpr std::size_t kMaxReceiptDependencies = 1024;

class UploadReceipt {
 public:
  struct Building {
    std::vector<MeshId> meshes;
    std::vector<ImageId> images;
    std::size_t capacity = 0;
    content::Reservation bookkeeping;
  };
  static Outcome<Building> reserve(std::size_t capacity, const std::shared_ptr<content::PreparationBudget>& budget);
  static Outcome<std::shared_ptr<UploadReceipt>> finish(Building building, const std::vector<MeshId>& meshes,
                                                        const std::vector<ImageId>& images);

  [[nodiscard]] const std::vector<MeshId>& meshes() const { return meshes_; }
  [[nodiscard]] const std::vector<ImageId>& images() const { return images_; }
  [[nodiscard]] std::uint64_t acknowledged() const { return acknowledged_.load(); }
  // Set once from 0; answers whether this call set it.
  bool acknowledge(std::uint64_t generation) {
    std::uint64_t expected = 0;
    return acknowledged_.compare_exchange_strong(expected, generation);
  }
  [[nodiscard]] bool complete(const GpuCompletion& clock) const {
    std::uint64_t g = acknowledged();
    return g != 0 && clock.released(g);
  }

  explicit UploadReceipt(Building building)
      : meshes_(std::move(building.meshes)), images_(std::move(building.images)),
        bookkeeping_(std::move(building.bookkeeping)) {}

 private:
  std::vector<MeshId> meshes_;
  std::vector<ImageId> images_;
  content::Reservation bookkeeping_;
  std::atomic<std::uint64_t> acknowledged_{0};
};

class UploadReceipts {
 public:
  Outcome<void> register_receipt(const std::shared_ptr<UploadReceipt>& receipt);
  [[nodiscard]] std::size_t free_slots() const;
  [[nodiscard]] bool has_free_slot() const { return free_slots() > 0; }
  [[nodiscard]] const std::array<std::weak_ptr<UploadReceipt>, kReceiptSlots>& slots() const { return slots_; }

 private:
  std::array<std::weak_ptr<UploadReceipt>, kReceiptSlots> slots_;
};

// What the render side knows about residency, asked by `acknowledge`.
struct Residency {
  virtual ~Residency() = default;
  [[nodiscard]] virtual bool mesh_resident(MeshId id) const = 0;  // vertex and (if indexed) index slices placed
  [[nodiscard]] virtual bool image_resident(ImageId id) const = 0;
  [[nodiscard]] virtual bool any_images() const = 0;
  [[nodiscard]] virtual bool pipelines_waiting() const = 0;
};

// Stamps every ready receipt of the table with the coming submission's marker.
void acknowledge(const UploadReceipts& table, const Residency& residency, const GpuCompletion& clock);

}  // namespace vornet::render
