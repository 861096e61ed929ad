/*
 * Changes environment variables and converts times to local time, refusing bad arguments before
 * they reach the C runtime. After a change to TZ, call env_apply_time_zone before env_local_time,
 * because localtime_r need not reread the variable.
 */
#include "platform/fs/environment.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sb {
namespace {

bool valid_name(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strchr(name, '=') == nullptr;
}

}  // namespace

int env_set(const char* name, const char* value) {
  if (!valid_name(name) || value == nullptr) return -1;
#if defined(_WIN32)
  return _putenv_s(name, value) == 0 ? 0 : -1;
#else
  return ::setenv(name, value, 1) == 0 ? 0 : -1;
#endif
}

int env_set_default(const char* name, const char* value) {
  if (!valid_name(name) || value == nullptr) return -1;
  // A variable that exists with an empty value counts as set and is kept.
  if (std::getenv(name) != nullptr) return 0;
  return env_set(name, value);
}

int env_unset(const char* name) {
  if (!valid_name(name)) return -1;
#if defined(_WIN32)
  // An empty value is the C runtime's way of removing a variable.
  return _putenv_s(name, "") == 0 ? 0 : -1;
#else
  return ::unsetenv(name) == 0 ? 0 : -1;
#endif
}

void env_apply_time_zone() {
#if defined(_WIN32)
  _tzset();
#else
  ::tzset();
#endif
}

int env_local_time(std::time_t when, std::tm* out) {
  if (out == nullptr) return -1;
#if defined(_WIN32)
  // localtime_s takes the output first and returns 0 on success, the reverse of localtime_r on
  // both points.
  const bool done = localtime_s(out, &when) == 0;
#else
  const bool done = ::localtime_r(&when, out) != nullptr;
#endif
  if (!done) *out = std::tm{};
  return done ? 0 : -1;
}

}  // namespace sb
