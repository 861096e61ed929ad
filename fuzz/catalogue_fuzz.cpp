// Catalogue loading over arbitrary file bytes: the input becomes a catalogue file found through
// the search list, then keys taken from the input are looked up. An odd first byte loads with
// the code page 437 translation.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "runtime/catalogue.h"

namespace {

// One installation folder for the whole run: <tmp>/msg/en/fuzz.txt.
const std::string& catalogue_path() {
  static const std::string path = [] {
    char pattern[] = "/tmp/sb_catalogue_fuzz_XXXXXX";
    const std::string root = mkdtemp(pattern);
    mkdir((root + "/msg").c_str(), 0777);
    mkdir((root + "/msg/en").c_str(), 0777);
    setenv("MVPATH", root.c_str(), 1);
    return root + "/msg/en/fuzz.txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = catalogue_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  sb::reset_catalogue();
  if (size > 0 && (data[0] & 1) != 0) {
    sb::console_stub_set_input_code_page(437);
    sb::console_stub_refuse_code_pages(true);
    sb::TaskContext task{};
    sb::setup_catalogue(task);  // finds no files of its own; sets the translation
    sb::console_stub_refuse_code_pages(false);
    sb::console_stub_set_input_code_page(1252);
  }
  if (sb::load_catalogue("fuzz") < -1) std::abort();

  // Look up every word of the input, and a few fixed keys.
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t looked_up = 0;
  for (std::size_t start = 0; start < input.size() && looked_up < 64;) {
    std::size_t end = input.find_first_of(" |\t\n", start);
    if (end == std::string::npos) end = input.size();
    if (end > start) {
      const std::string key = input.substr(start, end - start);
      if (sb::lookup_text(key.c_str()) == nullptr) std::abort();
      ++looked_up;
    }
    start = end + 1;
  }
  for (const char* key : {"START", "start", "", "TIM0"}) {
    if (sb::lookup_text(key) == nullptr) std::abort();
  }
  sb::reset_catalogue();
  return 0;
}
