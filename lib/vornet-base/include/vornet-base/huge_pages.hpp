#pragma once
// The window's start touches tens of megabytes of fresh memory at once: the
// GL driver's buffers and textures, which it zero-fills, the sheet tiles and
// the model's geometry. Where the kernel backs memory with huge pages only on
// request,
// every 4 KiB page of that costs a fault of its own, and on a virtual machine
// a fault costs several microseconds: the first frame of a model spent a
// fifth of its time zero-filling two new mesh buffers. The C library asks for
// huge pages for its large blocks when its tunable says so, but reads its
// tunables only when a program starts; so such a program starts itself once
// more with the tunable added, and then gives the programs it starts the
// caller's environment back.
#include <optional>
#include <string>
#include <string_view>

namespace vornet {

// The name of the C library's tunables variable and the one setting added.
inline constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
inline constexpr const char* kHugePagesTunable = "glibc.malloc.hugetlb=1";
// Carries the caller's tunables (a leading '=' when it had the variable at
// all) across the second start.
inline constexpr const char* kCallerTunablesVariable = "VORNET_CALLER_TUNABLES";

// What the second start's tunables are, given the caller's (null when it has
// none), or nothing when the caller's already decide the setting.
std::optional<std::string> tunables_with_huge_pages(const char* caller);

// Whether the kernel's transparent huge pages setting, as its file reads,
// gives them only to memory that asks.
bool huge_pages_on_request(std::string_view setting);

// Called first thing on a program's path that uses them: in the first start,
// starts the program again with huge pages asked for (when the kernel gives
// them only on request and the caller has not chosen), and returns only when
// that could not be done; in the second, puts the caller's environment back.
// Descriptors stay open across the second start: only those made
// close-on-exec go.
void prefer_huge_pages(char** argv);

}  // namespace vornet
