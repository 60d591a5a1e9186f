#pragma once
// A content session that the sheet workers share with the rest of the
// viewer: one of their own, or the open project's session behind the lock the
// application reads it by (an aliasing handle keeps the project's record
// alive). Every reader locks through `lock` or `try_lock`, so the workers and
// the application's reader thread never touch the session at the same time;
// an exception unwinding through a held guard poisons it for all of them.
// What makes or locks one includes "vornet-content/session.hpp" beside this.
#include "vornet-base/mutex.hpp"
#include "vornet-content/session_fwd.hpp"

namespace vornet::view::sheet {

using SessionShare = Mutex<content::ContentSession>;

}  // namespace vornet::view::sheet
