#pragma once
// Opening content over a random-access source, with the application's failures.
// A caller that takes the opened session includes "vornet-content/session.hpp".
#include <cstdint>
#include <expected>
#include <memory>

#include "vornet-app/failure.hpp"
#include "vornet-content/session_fwd.hpp"
#include "vornet-content/source.hpp"

namespace vornet::content::pdf {
struct Launch;
}  // namespace vornet::content::pdf

namespace vornet::app::opening {

// The sheet raster cache of every opened session: 24 MiB.
inline constexpr std::uint64_t kSheetRasterCacheBytes = 25'165'824;

// Opens the content session over `source`; PDF content is recognised only with a
// helper launch description.
std::expected<content::ContentSession, Failure> content_with(std::unique_ptr<content::source::ReadAt> source,
                                                             const content::pdf::Launch* launch);

}  // namespace vornet::app::opening
