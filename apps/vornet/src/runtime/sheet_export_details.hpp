#pragma once
// The export dialog's page facts for its selected sheet, computed on the
// thread "kestrin-sheet-metadata", one at a time, held per (project, row).
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "vornet-app/reader.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::runtime::sheet_export_details {

using Result = std::expected<app::reader::sheet_export::SheetDetails, app::Failure>;
using Key = std::pair<std::uint64_t, std::uint64_t>;  // project identity, row

class Details {
 public:
  // The held result for exactly this key; nothing while it is being computed.
  std::optional<Result> poll(const app::reader::Reader& reader, std::uint64_t project, std::uint64_t row);

 private:
  std::optional<std::pair<Key, Result>> held_;
  struct Running {
    Key key;
    JoinHandle<Result> thread;
  };
  std::optional<Running> running_;
};

}  // namespace vornet::runtime::sheet_export_details
