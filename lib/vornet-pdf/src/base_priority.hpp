#pragma once
// A child process keeps, for good, the nice value of the thread that started
// it (a process without privileges can never come back up). Helpers draw
// what the view waits for, whichever thread happens to need a new one: a
// thread that runs below the user (warming, previews) would leave a helper
// below the user for the rest of its life. Such a start is handed to a
// thread of the process's own value instead; only a thread whose work shares
// nothing with the user's (`vornet::kNiceAlone`, a session of its own) keeps
// what it starts below with it.
#include <functional>

namespace vornet_pdf::helper {

// Whether the calling thread runs at a higher nice value than the process's
// own: work ahead of the user's.
bool caller_below_base();

// Runs `work` and returns when it has run: on the calling thread when that
// runs at the process's own nice value (the first such call also starts the
// thread that later lowered callers hand their work to), else on that
// thread; on the calling thread all the same while no such thread could be
// had.
void run_at_base_priority(const std::function<void()>& work);

}  // namespace vornet_pdf::helper
