/*
 * Searches the task's source folders for literal keys passed to post_status and debug_log and
 * checks that each one is in task_message_keys(). The list is read into a set first; key_literals
 * then pulls the keys out of each file's text, and every key found is looked up in that set. The
 * search is purely textual, so a call written inside a comment counts like a real one.
 */
#include "task/message_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <set>
#include <sstream>
#include <string>

#include "task/message_format.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// The first string literal of every call of `function` in `content`, escapes turned into their
// bytes (\n \r \t; any other escaped byte as itself). Calls whose first argument is no literal
// are skipped.
std::vector<std::string> key_literals(const std::string& content, const std::string& function) {
  std::vector<std::string> keys;
  const std::string opening = function + "(";
  for (std::size_t at = content.find(opening); at != std::string::npos;
       at = content.find(opening, at + 1)) {
    std::size_t p = at + opening.size();
    while (p < content.size() && std::isspace(static_cast<unsigned char>(content[p]))) ++p;
    if (p >= content.size() || content[p] != '"') continue;
    std::string key;
    for (++p; p < content.size() && content[p] != '"'; ++p) {
      if (content[p] == '\\' && p + 1 < content.size()) {
        const char c = content[++p];
        // The source holds a backslash and an n where the compiled key holds one newline byte;
        // without this step a key with escapes would never equal its entry in the list.
        key += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
      } else {
        key += content[p];
      }
    }
    keys.push_back(key);
  }
  return keys;
}

TEST(MessageKeys, EveryKeyWrittenAtACallSiteIsListed) {
  std::set<std::string> listed;
  for (const MessageKey& k : task_message_keys()) {
    EXPECT_TRUE(listed.insert(k.key).second) << "listed twice: " << k.key;
    // A key without '%' has nothing to convert and passes whatever its signature; one with '%'
    // must fit it.
    EXPECT_TRUE(format_fits(k.key, k.signature) || std::strchr(k.key, '%') == nullptr) << k.key;
  }
  // post_status("KEY" and debug_log("KEY" in the task's sources (tests aside).
  std::size_t calls = 0;
  for (const char* folder : {"task", "dispatch", "config", "exchange", "convert"}) {
    // Goes through the folder itself only, not its subfolders.
    for (const auto& entry : fs::directory_iterator(fs::path(SB_SOURCE_DIR) / folder)) {
      const std::string name = entry.path().filename().string();
      const bool source = name.ends_with(".cpp") || name.ends_with(".h");
      if (!source || name.ends_with("_test.cpp") || name.find("test_support") != std::string::npos ||
          name == "task_harness.h") {
        continue;
      }
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const char* function : {"post_status", "debug_log"}) {
        for (const std::string& key : key_literals(text.str(), function)) {
          EXPECT_EQ(listed.count(key), 1u) << name << ": " << key << " is not in the list";
          ++calls;
        }
      }
    }
  }
  // With no call found the loops would check nothing and the test would pass.
  EXPECT_GT(calls, 0u) << "the sources were found";
}

}  // namespace
}  // namespace sb
