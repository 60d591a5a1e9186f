#pragma once
// An EGL surfaceless GL 4.5 core context (Mesa), current on the creating thread.
#include <memory>

#include "vornet-gpu/types.hpp"

namespace vornet::gpu::detail {

class EglContext {
 public:
  static Result<std::unique_ptr<EglContext>> create();
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

 private:
  EglContext() = default;
  void* display_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace vornet::gpu::detail
