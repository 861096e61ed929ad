// Where the running program lies, as the operating system knows it.
//
// The simulation host gives the task the program directory (MVBIN) as the platform's launcher
// would. The program's first argument is not enough for that: a program started by name
// through PATH has no directory in it. So the system is asked: /proc/self/exe on Linux,
// GetModuleFileNameW on Windows; the first argument, made absolute, only where neither answers.
#pragma once

#include <string>

namespace sb {

// The directory that holds the running program's file (native path), or "" when it cannot be
// had. `argv0` (may be null) is the fallback.
std::string fs_program_directory(const char* argv0);

}  // namespace sb
