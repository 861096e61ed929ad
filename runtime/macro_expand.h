// Environment lookups and {NAME} macro expansion for platform file names.
//
// A file name may hold references to environment variables in braces: "{MVAPP}/ct/x.ct".
// Expansion replaces each reference by the variable's value, read from the process environment.
// The rules:
//   - a variable that is not set, and "{}", expand to nothing;
//   - a "{" without a closing "}" takes the rest of the text as the name;
//   - at most MACRO_NAME_MAX characters of a name are used (the rest of the name is skipped);
//   - there is no nesting and no re-expansion: a value holding "{" is copied as it stands;
//   - the result is cut at the destination: once it is full, the rest of the text (and the rest
//     of a value that does not fit) is dropped. The result is always terminated.
#pragma once

#include <cstddef>

namespace sb {

inline constexpr std::size_t MACRO_NAME_MAX = 127;

// The value of the environment variable `name` in `buffer` (at most size - 1 characters, cut if
// longer), giving `buffer`; or null, with `buffer` untouched, when `name` is null, `size` is not
// positive or the variable is not set.
char* env_lookup(const char* name, char* buffer, int size);

// Expands the macros of `text` (null counts as empty) into `out`, at most size - 1 characters.
// Gives the length of the result. `size` 0 writes nothing and gives 0.
std::size_t expand_macros(const char* text, char* out, std::size_t size);

}  // namespace sb
