#pragma once
// The export dialog's page facts for its selected sheet, computed on the
// thread "kestrin-sheet-metadata", one at a time, held per (project, row).
// Both formats are asked, so the dialog can switch between them at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "vornet-app/reader.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::desktop::sheet_export_details {

// The sheet's PNG pixel size and, in `page`, its PDF paper size; a sheet
// that publishes no paper size keeps a zero page and says why in `paper`.
struct Facts : app::reader::sheet_export::SheetDetails {
  std::optional<app::Failure> paper;
};
using Result = std::expected<Facts, app::Failure>;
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

}  // namespace vornet::desktop::sheet_export_details
