// A fresh directory of one's own under the system's temporary folder.
//
// The folder is the one the host names for temporary files (TMPDIR or /tmp on POSIX hosts, the
// user's TEMP folder on Windows). The new directory's name is the prefix and six characters
// chosen so that no existing entry has it; it is created in one step, so two processes never
// get the same one. POSIX hosts use mkdtemp (mode 0700); Windows has no mkdtemp, so the name is
// drawn at random and _mkdir retried while the name is taken.
#pragma once

#include <string>
#include <string_view>

namespace sb {

// The new directory's native path, or "" when none could be made (no temporary folder, no
// right, or a prefix holding a path separator).
std::string fs_make_temp_directory(std::string_view prefix);

}  // namespace sb
