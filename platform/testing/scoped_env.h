// Test support: setting and clearing environment variables the same way on every host, and a
// scope that sets (or clears) one variable and restores it after.
//
// Built on the platform's environment calls (platform/fs/environment.h), so a test reads the
// same on Windows as on POSIX hosts; as there, a variable set to "" is removed on Windows.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs/environment.h"

namespace sb::testing {

// 0, or -1 as sb::env_set / sb::env_unset.
inline int set_env(const char* name, const char* value) { return env_set(name, value); }
inline int unset_env(const char* name) { return env_unset(name); }

struct ScopedEnv {
  std::string name;
  std::optional<std::string> saved;

  // A null value unsets the variable.
  ScopedEnv(const char* n, const char* value) : name(n) {
    if (const char* old = std::getenv(n)) saved = old;
    if (value != nullptr) {
      set_env(n, value);
    } else {
      unset_env(n);
    }
  }
  ~ScopedEnv() {
    if (saved) {
      set_env(name.c_str(), saved->c_str());
    } else {
      unset_env(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

}  // namespace sb::testing
