#pragma once
// Where exported legacy model geometry may be spooled while a model is prepared:
// a temporary byte store that is appended to, sealed, then read back through the
// same random-access interface as a project file.
#include <cstdint>
#include <memory>
#include <span>

#include "vornet-content/error.hpp"
#include "vornet-content/source.hpp"

namespace vornet::content {

class Spool : public source::ReadAt {
 public:
  // Adds bytes at the end; refused once sealed.
  virtual Status append(std::span<const std::uint8_t> bytes) = 0;
  // Makes the spool durable and read-only; later changes underneath are detected.
  virtual Status seal() = 0;
};

class LegacyBacking {
 public:
  virtual ~LegacyBacking() = default;
  // A new spool holding `initial` bytes of its quota, or null when the backing
  // offers none (the geometry then stays in memory), or an error.
  virtual Result<std::unique_ptr<Spool>> temporary_export(std::uint64_t initial) = 0;
};

}  // namespace vornet::content
