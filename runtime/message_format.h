// Catalogue texts used as printf formats, checked against the arguments of each call.
//
// Every status text and log format comes from a catalogue file, which is outside input, yet it
// is handed to the printf family as a format. So every call carries the signature of the
// arguments it passes, made by the compiler from their types (message_signature), and a text
// is used as a format only when its conversions fit that signature:
//
//   'd' an integer of 32 bits or fewer, signed (after promotion)    'u' the same, unsigned
//   'D' a 64-bit integer, signed                                     'U' the same, unsigned
//   'f' a floating-point number      's' a text      'p' any other pointer
//
// A text fits when its conversions, in order, take the first arguments of the signature, each
// of a matching type and width: d i o u x X (with hh h l ll j z t by width) and c take 'd' or
// 'u' of their width; s takes 's'; p takes 'p'; f F e E g G a A (alone or with l) take 'f'.
// "%%" is a percent sign. Flags "-+ #0", a width and a precision of at most three digits are
// allowed. Anything else does not fit: %n, "*" widths, positional "$" arguments, long double,
// wide characters, unknown conversions, a "%" at the end, more conversions than arguments.
// Fewer conversions than arguments fit (printf ignores the rest), so a key without a text
// shows as itself, and a catalogue may leave out what its readers do not need.
//
// A text that does not fit is never a format: the output is the key, then each argument after
// one space, shown plainly (integers in decimal, numbers with "%g", texts as they stand, a null
// text as nothing, pointers with "%p"). So "IMX_SEND ST1 -3" for a faulty "IMX_SEND" text.
//
// Arguments reach the formatter through C varargs, promoted as pass_argument gives them; the
// signature says how each is to be read, so no argument is ever read as another type.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <type_traits>

namespace sb {

// The letter of one argument type (see above); a type of no letter does not compile.
template <typename T>
constexpr char argument_letter() {
  using V = std::decay_t<T>;
  if constexpr (std::is_enum_v<V>) {
    return argument_letter<std::underlying_type_t<V>>();
  } else if constexpr (std::is_same_v<V, bool>) {
    return 'd';
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(sizeof(V) <= 8, "integer arguments of 64 bits at most");
    if constexpr (sizeof(V) < sizeof(int)) return 'd';  // promoted to int
    if constexpr (sizeof(V) <= 4) return std::is_signed_v<V> ? 'd' : 'u';
    return std::is_signed_v<V> ? 'D' : 'U';
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(!std::is_same_v<V, long double>, "long double is no argument of a message");
    return 'f';
  } else if constexpr (std::is_same_v<V, char*> || std::is_same_v<V, const char*>) {
    return 's';
  } else if constexpr (std::is_pointer_v<V>) {
    return 'p';
  } else {
    static_assert(std::is_pointer_v<V>, "message arguments are numbers, texts or pointers");
    return '\0';
  }
}

template <typename... Args>
struct MessageSignature {
  static constexpr char text[] = {argument_letter<Args>()..., '\0'};
};

// The signature of a call's argument types, as a terminated text.
template <typename... Args>
constexpr const char* message_signature() {
  return MessageSignature<Args...>::text;
}

// One argument as it travels through the varargs: exactly the type its letter is read as.
template <typename T>
auto pass_argument(T value) {
  constexpr char letter = argument_letter<T>();
  if constexpr (letter == 'd') {
    return static_cast<int>(value);
  } else if constexpr (letter == 'u') {
    return static_cast<unsigned int>(value);
  } else if constexpr (letter == 'D') {
    return static_cast<long long>(value);
  } else if constexpr (letter == 'U') {
    return static_cast<unsigned long long>(value);
  } else if constexpr (letter == 'f') {
    return static_cast<double>(value);
  } else if constexpr (letter == 's') {
    return value != nullptr ? static_cast<const char*>(value) : "";
  } else {
    return static_cast<const void*>(value);
  }
}

// True when `text`'s conversions fit `signature` by the rules above.
bool format_fits(const char* text, const char* signature);

// Writes `text` formatted with `args` into `out` (`size` bytes, cut, always terminated) when it
// fits `signature`, else the key with the arguments shown plainly. 1 when the text was the
// format, 0 for the plain form. `size` must be at least 1.
int format_message(char* out, std::size_t size, const char* key, const char* text,
                   const char* signature, std::va_list args);

}  // namespace sb
