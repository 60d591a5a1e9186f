#pragma once
// Linked OpenGL programs kept in files between runs, for every drawer on a
// context (the device's programs and the interface's own). A driver's first
// compile in a process first builds its whole shading-language library
// (Mesa: about 20 ms on a software rasterizer), and each program's compile
// and link costs more again; loading the driver's own binary skips both.
//
// A file holds one program: a mark, the key it was made for (the driver's
// identity and the program's source texts), the driver's binary format and
// the binary. Whatever else a file holds (nothing, another key, a cut or
// damaged binary, a format the driver does not offer, a binary the driver
// refuses after an update) loads as no program, and the caller compiles and
// keeps the program anew in its place.
//
// Every function here needs the context current on the calling thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace vornet::gpu::kept_program {

// Whether the current context hands out program binaries at all.
[[nodiscard]] bool available();

// The key of a program made of `sources` on the current context's driver.
[[nodiscard]] std::uint64_t key(std::span<const std::string_view> sources);

// The linked program `file` holds for `key`, or 0.
[[nodiscard]] std::uint32_t load(const std::filesystem::path& file, std::uint64_t key);

// Keeps the binary of the linked `program` in `file`: written beside under a
// name of this writer's own (another thread or process may be keeping the
// same program at the same moment), then moved in place, so that a reader
// never sees half a file. Failing to keep it costs a later start a compile,
// nothing more.
void keep(std::uint32_t program, const std::filesystem::path& file, std::uint64_t key);

// A folder of kept programs, one file per program name: a program whose
// text or driver changed replaces its file instead of adding one.
[[nodiscard]] std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name);

// The most files such a folder holds: names made at run time (a variant for
// each set of lighting features) are many, and a folder the user never
// clears must not grow with every one ever used.
inline constexpr std::size_t kFolderLimit = 64;

// Marks a file as used now, so that the folder's bound drops it last.
void used(const std::filesystem::path& file);

// Brings `folder` within `limit` files, dropping those used longest ago, and
// drops what a writer that ended mid-file left beside (an hour old or more).
void bound(const std::filesystem::path& folder, std::size_t limit = kFolderLimit);

}  // namespace vornet::gpu::kept_program
