// Path parsing and resolution over arbitrary bytes. The input is split at its first line feed
// into a directory text and a name text; the first byte also picks a memory request to fail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memory/memory.h"
#include "runtime/path.h"

namespace {

constexpr char SENTINEL = 0x42;

void check_sentinel(const char* buffer, std::size_t from, std::size_t size) {
  for (std::size_t i = from; i < size; ++i) {
    if (buffer[i] != SENTINEL) std::abort();
  }
}

// The path may be modified or left short of memory by an armed failure, so return codes are
// ignored and only buffer bounds are checked.
void exercise_object(sb::PathSpec* path, const char* text) {
  sb::path_step(path, text);
  sb::path_set_extension(path, text);
  // At most 12 of the 16 bytes are offered, so at least four sentinels always follow.
  for (std::size_t size = 0; size <= 12; ++size) {
    char buffer[16];
    std::memset(buffer, SENTINEL, sizeof buffer);
    const char* out = sb::path_text(path, buffer, size);
    // Null is accepted as a refusal; at size 0 it is the only accepted result, since any length is
    // >= 0.
    if (out != nullptr && std::strlen(out) >= size) std::abort();
    check_sentinel(buffer, size, sizeof buffer);
  }
  // With no buffer given, the text comes back in memory the caller must release.
  if (char* owned = sb::path_text(path, nullptr, 0)) sb::mem_release(owned);
  sb::path_set_file(path, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string directory = input.substr(0, split);
  // Without a line feed both texts are the whole input.
  const std::string name = split == std::string::npos ? input : input.substr(split + 1);

  sb::mem_reset_counters();
  // A first byte of 20 gives 1 + 5 % 6 = 6, and 24 wraps to 1.
  if (size > 0 && data[0] % 4 == 0) sb::mem_fail_at(1 + data[0] / 4 % 6);

  if (sb::PathSpec* path = sb::path_parse(nullptr, name.c_str())) {
    exercise_object(path, directory.c_str());
    sb::path_free(path);
  }
  if (sb::PathSpec* path = sb::path_parse_directory(nullptr, directory.c_str())) {
    exercise_object(path, name.c_str());
    sb::path_free(path);
  }
  char output[sb::PATH_RESOLVE_SIZE + 8];
  std::memset(output, SENTINEL, sizeof output);
  sb::path_resolve(output, directory.c_str(), name.c_str());
  if (std::strlen(output) >= sb::PATH_RESOLVE_SIZE) std::abort();
  check_sentinel(output, sb::PATH_RESOLVE_SIZE, sizeof output);

  // Clears a failure still armed, which would otherwise carry into the next input.
  sb::mem_fail_at(0);
  return 0;
}
