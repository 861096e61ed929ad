// Catalogue texts as formats: the input becomes a catalogue file, then every key the task
// posts or logs (task/message_keys.h) is posted and logged with arguments of its calls' types.
// Whatever the texts hold (%n, %s for a number, more conversions than arguments, huge widths,
// keys spelled like formats), every post must end cleanly with a terminated message of at most
// 159 characters.
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/catalogue.h"
#include "runtime/debug_log.h"
#include "runtime/message_keys.h"
#include "runtime/status.h"
#include "runtime/task_context.h"
#include "task/registration.h"

namespace {

TagRef g_message_tag;

// One installation folder and one registered task for the whole run.
const std::string& catalogue_path() {
  static const std::string path = [] {
    char pattern[] = "/tmp/sb_texts_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const std::string root = made;
    mkdir((root + "/msg").c_str(), 0777);
    mkdir((root + "/msg/en").c_str(), 0777);
    setenv("MVPATH", root.c_str(), 1);

    static std::FILE* quiet = std::fopen("/dev/null", "w");
    sb::console_stub_redirect(quiet);
    mvk_reset();
    TagRef status_tag;
    if (mvk_define_tag("STATUS", TAG_ANALOG, 1, &status_tag) != 0) std::abort();
    if (mvk_define_tag("MESSAGE", TAG_MESSAGE, 1, &g_message_tag, 160) != 0) std::abort();
    mvk_set_task_info(sb::TASK_NAME, {status_tag, g_message_tag, "", "", "-d9"});
    std::snprintf(sb::g_task.kernel.task_name, sizeof sb::g_task.kernel.task_name, "%s",
                  sb::TASK_NAME);
    std::snprintf(sb::g_task.kernel.title, sizeof sb::g_task.kernel.title, "%s", sb::TASK_TITLE);
    sb::g_task.version = sb::TASK_VERSION;
    if (sb::register_task() != sb::REGISTER_OK) std::abort();
    return root + "/msg/en/fuzz.txt";
  }();
  return path;
}

// Posts and logs the key with these arguments; their types must give the listed signature.
template <typename... Args>
void post_and_log(const sb::MessageKey& key, Args... args) {
  if (std::strcmp(sb::message_signature<Args...>(), key.signature) != 0) std::abort();
  if (!key.logged_only) {
    sb::post_status(key.key, sb::STATUS_FAILED, args...);
    std::string text;
    if (mvk_read_text(g_message_tag, &text) != 0) std::abort();
    if (text.size() > sb::STATUS_TEXT_MAX) std::abort();
  }
  sb::debug_log(key.key, 1, args...);
}

void exercise(const sb::MessageKey& key) {
  const char* station = "STATION_WITH_A_LONG_NAME_31CHAR";
  const std::string s = key.signature;
  if (s.empty()) return post_and_log(key);
  if (s == "d") return post_and_log(key, INT_MIN);
  if (s == "du") return post_and_log(key, 469, UINT32_MAX);
  if (s == "ddd") return post_and_log(key, 65535, INT_MAX, -1);
  if (s == "s") return post_and_log(key, station);
  if (s == "sd") return post_and_log(key, station, -1);
  if (s == "ds") return post_and_log(key, 1000, station);
  if (s == "ddd") return post_and_log(key, 65535, INT_MAX, 16);
  if (s == "ssd") return post_and_log(key, "'block write'", station, 469);
  if (s == "ssdd") return post_and_log(key, "TAGRELAY", "Signalbridge", 1, 0);
  if (s == "sssss") return post_and_log(key, "d", "n", "u", "app", "bin");
  if (s == "sddddd") return post_and_log(key, station, 2, 1, 0, 0, 125);
  if (s == "sddd") return post_and_log(key, station, 40000, 80000, 65535);
  if (s == "ss") return post_and_log(key, "TAGRELAY.log.1", "No space left on device");
  if (s == "sUd") return post_and_log(key, "+LOG=x", 10485760ull, 5);
  if (s == "u") return post_and_log(key, UINT32_MAX);
  if (s == "dd") return post_and_log(key, 8, INT_MIN);
  if (s == "ssu") return post_and_log(key, "READ", station, UINT32_MAX);
  if (s == "su") return post_and_log(key, station, 16u);
  std::abort();  // a signature of the list without its case here
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = catalogue_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  sb::reset_catalogue();
  if (sb::load_catalogue("fuzz") < -1) std::abort();
  for (const sb::MessageKey& key : sb::task_message_keys()) exercise(key);
  // A key spelled like a format must not become the format of what a post logs.
  sb::post_status("%s", sb::STATUS_FAILED, "text");
  sb::reset_catalogue();
  return 0;
}
