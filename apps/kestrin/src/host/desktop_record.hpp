#pragma once
// What the window and the windowless session copy alike from the desktop
// services into the interface's per-frame record: whether the open-file
// dialog runs and the workers are busy, the memory texts and the display
// cache's state.
#include <vornet-desk/services.hpp>

#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/desktop.hpp"

namespace vornet::host::desktop_record {

void fill(ui::Services& services, desktop::Desktop& desktop,
          const desktop::cache_diagnostics::CacheDiagnostics& diagnostics);

}  // namespace vornet::host::desktop_record
