#include "runtime/message_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <map>
#include <sstream>
#include <string>

#include "runtime/message_format.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

struct CallSite {
  std::string key;
  std::size_t arguments;  // after the key and the level or status number
};

// Every call of `function` in `content` whose first argument is a string literal: the literal
// with its escapes turned into their bytes (\n \r \t; any other escaped byte as itself), and
// the number of arguments after the second (commas at the call's own depth, outside literals).
// `leading` arguments before the key (a pace or a station) are passed over.
std::vector<CallSite> call_sites(const std::string& content, const std::string& function,
                                 int leading) {
  std::vector<CallSite> sites;
  const std::string opening = function + "(";
  for (std::size_t at = content.find(opening); at != std::string::npos;
       at = content.find(opening, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(content[at - 1])) ||
                   content[at - 1] == '_')) {
      continue;  // another function whose name ends in this one's
    }
    std::size_t p = at + opening.size();
    for (int skipped = 0; skipped < leading && p < content.size(); ++p) {
      if (content[p] == ',') ++skipped;  // a pace or station argument holds no comma
      if (content[p] == ')') break;
    }
    while (p < content.size() && std::isspace(static_cast<unsigned char>(content[p]))) ++p;
    if (p >= content.size() || content[p] != '"') continue;
    CallSite site{"", 0};
    for (++p; p < content.size() && content[p] != '"'; ++p) {
      if (content[p] == '\\' && p + 1 < content.size()) {
        const char c = content[++p];
        site.key += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
      } else {
        site.key += content[p];
      }
    }
    std::size_t commas = 0;
    int depth = 0;
    for (++p; p < content.size() && depth >= 0; ++p) {
      const char c = content[p];
      if (c == '"' || c == '\'') {
        for (++p; p < content.size() && content[p] != c; ++p) {
          if (content[p] == '\\') ++p;
        }
      } else if (c == '(' || c == '{' || c == '[') {
        ++depth;
      } else if (c == ')' || c == '}' || c == ']') {
        --depth;
      } else if (c == ',' && depth == 0) {
        ++commas;
      }
    }
    site.arguments = commas > 0 ? commas - 1 : 0;
    sites.push_back(site);
  }
  return sites;
}

TEST(MessageKeys, EveryKeyWrittenAtACallSiteIsListed) {
  std::map<std::string, std::string> listed;
  for (const MessageKey& k : task_message_keys()) {
    EXPECT_TRUE(listed.emplace(k.key, k.signature).second) << "listed twice: " << k.key;
    EXPECT_TRUE(format_fits(k.key, k.signature) || std::strchr(k.key, '%') == nullptr) << k.key;
  }
  // post_status("KEY", ...) and debug_log("KEY", ...) in the task's sources (tests aside): each
  // key listed, with as many arguments as its signature has letters. (The letters themselves
  // come from the compiler at each call; the demo catalogue's test holds the texts to them.)
  std::size_t calls = 0;
  for (const char* folder :
       {"runtime", "config", "convert", "dispatch", "exchange", "loading", "task"}) {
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
      const std::pair<const char*, int> functions[] = {
          {"post_status", 0}, {"debug_log", 0}, {"post_status_paced", 1},
          {"post_station_status", 1}};
      for (const auto& [function, leading] : functions) {
        for (const CallSite& site : call_sites(text.str(), function, leading)) {
          const auto found = listed.find(site.key);
          if (found == listed.end()) {
            ADD_FAILURE() << name << ": " << site.key << " is not in the list";
            continue;
          }
          EXPECT_EQ(site.arguments, found->second.size()) << name << ": " << site.key;
          ++calls;
        }
      }
    }
  }
  EXPECT_GT(calls, 0u) << "the sources were found";
}

}  // namespace
}  // namespace sb
