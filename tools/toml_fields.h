// The fields of a TOML description read by one set of rules, for the application's description
// (app_description), its simulation (app_simulation) and the Modbus server's blocks
// (modbus/modbus_config): every error is one line "SOURCE:LINE: FIELD: reason" with control
// bytes escaped; every unknown key is named, with the known key nearest to it; a field that is
// absent leaves the caller's default.
//
// The TOML library is header-only and used without exceptions, so that a parse error is a
// value like every other failure here. Tools only: the task keeps to the standard library.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "tools/app_description.h"

namespace sb {

// Whether the TOML library may be given `text`: its whitespace test has undefined behaviour on
// some non-ASCII characters, which it applies outside strings and comments and after a
// line-ending backslash. 0, or -1 with the error line in *error: a non-ASCII character outside
// strings and comments, or right after a line-ending backslash.
int check_toml_text(const std::string& text, const std::string& source, std::string* error);

// The text checked, then parsed into *out; false with the error's line in *error. Every reader
// of a description parses through this.
bool parse_toml(const std::string& text, const std::string& source, toml::table* out,
                std::string* error);

int line_of(const toml::node& node);

struct TomlFields {
  std::string source;                          // the file as messages name it
  std::string* error = nullptr;                // the first error
  std::vector<std::string>* errors = nullptr;  // every error, for a reader that goes on
  bool failed = false;

  // Records the error; always false, so that a check can end with `return fail(...)`.
  bool fail(int line, const std::string& field, const std::string& reason);
  // Every key of `table` must be one of `known`: false when one is not, each unknown key
  // named. The lines of the given keys into *lines where asked for.
  bool keys(const toml::table& table, const std::string& path, const std::set<std::string>& known,
            FieldLines* lines = nullptr);
  // A text, not empty.
  bool text(const toml::table& t, const char* key, const std::string& path, std::string* out);
  // A whole number within low..high (true and false are not numbers).
  bool whole(const toml::table& t, const char* key, const std::string& path, int64_t low,
             int64_t high, int64_t* out);
  template <typename T>
  bool whole_as(const toml::table& t, const char* key, const std::string& path, int64_t low,
                int64_t high, T* out) {
    int64_t value = static_cast<int64_t>(*out);
    if (!whole(t, key, path, low, high, &value)) return false;
    *out = static_cast<T>(value);
    return true;
  }
  bool flag(const toml::table& t, const char* key, const std::string& path, bool* out);
};

}  // namespace sb
