/*
 * Opens a content session over a given byte source, passing on the sheet raster cache size and
 * launch data, and turns a content error into a Failure.
 */
#include "vornet-app/opening.hpp"

#include "vornet-content/session.hpp"

namespace vornet::app::opening {

std::expected<content::ContentSession, Failure> content_with(std::unique_ptr<content::source::ReadAt> source,
                                                             const content::pdf::Launch* launch) {
  auto session = content::ContentSession::open_with(std::move(source), kSheetRasterCacheBytes, launch);
  if (!session) return std::unexpected(Failure::from(session.error()));
  return std::move(*session);
}

}  // namespace vornet::app::opening
