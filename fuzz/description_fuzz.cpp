// Any text as the readable application description (ctbuild's reader): parsed, and when it
// parses, turned into the tables ctbuild writes (names resolved, records built). Either step
// must give its result and, on failure, one error line naming the source and a line; never
// crash, hang or read past the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/app_description.h"
#include "tools/app_tables.h"

namespace {

void check(bool ok, const char* what, const std::string& error) {
  if (!ok) {
    std::fprintf(stderr, "description_fuzz: %s: [%s]\n", what, error.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sb::AppDescription app;
  std::string error;
  if (sb::read_app_description(text, "app.toml", &app, &error) != 0) {
    check(error.rfind("app.toml:", 0) == 0, "error line names the source", error);
    check(error.find('\n') == std::string::npos, "error is one line", error);
    return 0;
  }
  check(error.empty(), "no error text after success", error);
  sb::AppTables tables;
  if (sb::build_app_tables(app, &tables, &error) != 0) {
    check(!error.empty() && error.find('\n') == std::string::npos, "one error line", error);
  }
  return 0;
}
