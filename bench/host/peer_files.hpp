#pragma once
// The PDF files the viewer is watched on beside mupdf-gl: the two sample
// documents and three one-page drawings this bench makes itself, each of the
// kind a building project's set holds.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host_bench {

// A dense one-page permit drawing (42 x 30 inches): a plan of walls, room
// hatches, door swings, fixtures, dimension strings and room tags on a column
// grid, a title block of notes, and three raster images (an aerial picture, a
// grey scan and a logo, stored Flate-compressed), several megabytes in all,
// written into `scratch` by `mutool create`. None when that fails.
std::optional<std::string> dense_drawing(const std::string& scratch);

// A one-page permit sheet stored as scans: twenty Flate-compressed RGB strips
// of 969 x 1000 pixels and three small JPEGs (the kit's raster sheet), written
// into `scratch`. None when it cannot be written.
std::optional<std::string> raster_sheet(const std::string& scratch);

// The two sample documents, named: the wren manual and the shared-mime-info
// set, found in the samples' pdf folder by the start of their file names.
std::vector<std::pair<std::string, std::string>> sample_pdfs();

// The files in the order they are measured, named: the wren manual, the
// shared-mime-info set, the large line drawing (made by `large`, when it
// succeeds), the dense drawing and the raster sheet.
std::vector<std::pair<std::string, std::string>> peer_files(const std::string& scratch,
                                                            const std::optional<std::string>& large);

// Whether `name` holds one of the comma-separated `words`.
bool named_in(const std::string& name, const std::string& words);

}  // namespace host_bench
