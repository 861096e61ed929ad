#include "task/message_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "task/message_format.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// The C escapes that key literals use, turned into their bytes.
std::string unescape(const std::string& literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out += literal[i];
      continue;
    }
    const char c = literal[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

TEST(MessageKeys, EveryKeyWrittenAtACallSiteIsListed) {
  std::set<std::string> listed;
  for (const MessageKey& k : task_message_keys()) {
    EXPECT_TRUE(listed.insert(k.key).second) << "listed twice: " << k.key;
    EXPECT_TRUE(format_fits(k.key, k.signature) || std::strchr(k.key, '%') == nullptr) << k.key;
  }
  // post_status("KEY" and debug_log("KEY" in the task's sources (tests aside).
  const std::regex call(R"re((post_status|debug_log)\(\s*"((?:[^"\\]|\\.)*)")re");
  std::size_t calls = 0;
  for (const char* folder : {"task", "dispatch", "config", "exchange", "convert"}) {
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
      const std::string content = text.str();
      for (std::sregex_iterator m(content.begin(), content.end(), call), end; m != end; ++m) {
        const std::string key = unescape((*m)[2].str());
        EXPECT_TRUE(listed.count(key) == 1) << name << ": " << key << " is not in the list";
        ++calls;
      }
    }
  }
  EXPECT_GT(calls, 0u) << "the sources were found";
}

}  // namespace
}  // namespace sb
