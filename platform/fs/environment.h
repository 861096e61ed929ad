// The process environment, changed the same way on every host.
//
// The task only reads the environment (through MV_GETENV); the simulation host and the time-zone
// default of start-up change it, and tests set and clear variables around what they check.
// POSIX hosts use setenv/unsetenv/tzset, Windows _putenv_s/_tzset, which update both the C
// runtime's copy that getenv reads and the process's own block that child processes inherit.
//
// One difference stays: Windows keeps no empty variable. Setting a variable to "" there removes
// it, so getenv gives null afterwards where a POSIX host gives "".
#pragma once

#include <ctime>

namespace sb {

// Sets `name` to `value`, replacing any value. 0, or -1 when the name is null, empty or holds
// '=', the value is null, or the environment has no room.
int env_set(const char* name, const char* value);

// Sets `name` only when it is not set yet. 0 when set or already there, -1 as env_set.
int env_set_default(const char* name, const char* value);

// Removes `name`; removing one that is not there succeeds. 0, or -1 for a bad name.
int env_unset(const char* name);

// Makes the C runtime's local-time conversions follow the environment's TZ as it now is.
void env_apply_time_zone();

// `when` as local time under that time zone, into `out` (thread-safe: localtime_r, on Windows
// localtime_s). 0, or -1 when it cannot be converted (`out` then zeroed).
int env_local_time(std::time_t when, std::tm* out);

}  // namespace sb
