#include "tools/toml_fields.h"

#include <utility>

#include "tools/suggest.h"

namespace sb {

namespace {

// The TOML library (3.3) reaches an unreachable point, undefined behaviour, when its whitespace
// test meets some non-ASCII characters (U+00A1..U+0499 among others). It applies that test
// outside strings and comments, and inside a multi-line basic string to what follows a
// line-ending backslash. So before the text itself is parsed:
// - a copy with every byte above 0x7F replaced by '?' must parse: '?' is allowed only inside
//   strings and comments, so the copy parses only when every such byte lies there (the copy's
//   error is the description's error);
// - a byte above 0x7F must not be the first one after a line-ending backslash and blanks (the
//   line of one that is, or 0).
int non_ascii_after_continuation(const std::string& text) {
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text[i] != '\\') continue;
    std::size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
    if (j >= text.size() || text[j] != '\n') continue;
    int at = line;
    while (j < text.size() &&
           (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
      if (text[j] == '\n') ++at;
      ++j;
    }
    if (j < text.size() && static_cast<unsigned char>(text[j]) > 0x7F) return at;
  }
  return 0;
}

}  // namespace

int check_toml_text(const std::string& text, const std::string& source, std::string* error) {
  std::string masked = text;
  bool non_ascii = false;
  for (char& c : masked) {
    if (static_cast<unsigned char>(c) > 0x7F) {
      c = '?';
      non_ascii = true;
    }
  }
  if (!non_ascii) return 0;
  const toml::parse_result checked = toml::parse(masked, std::string_view(source));
  if (!checked) {
    const toml::parse_error& e = checked.error();
    *error = source + ":" + std::to_string(e.source().begin.line) + ": " +
             one_line(e.description()) +
             " (non-ASCII characters are allowed in strings and comments only; shown as '?')";
    return -1;
  }
  if (const int line = non_ascii_after_continuation(text); line != 0) {
    *error =
        source + ":" + std::to_string(line) + ": non-ASCII character after a line-ending backslash";
    return -1;
  }
  return 0;
}

bool parse_toml(const std::string& text, const std::string& source, toml::table* out,
                std::string* error) {
  if (check_toml_text(text, source, error) != 0) return false;
  toml::parse_result parsed = toml::parse(text, std::string_view(source));
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    *error =
        source + ":" + std::to_string(e.source().begin.line) + ": " + one_line(e.description());
    return false;
  }
  *out = std::move(parsed.table());
  return true;
}

int line_of(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

bool TomlFields::fail(int line, const std::string& field, const std::string& reason) {
  const std::string text =
      one_line(source + ":" + std::to_string(line) + ": " + field + ": " + reason);
  if (!failed && error != nullptr) *error = text;
  if (errors != nullptr) errors->push_back(text);
  failed = true;
  return false;
}

bool TomlFields::keys(const toml::table& table, const std::string& path,
                      const std::set<std::string>& known, FieldLines* lines) {
  if (lines != nullptr) lines->line = line_of(table);
  const std::vector<std::string> names(known.begin(), known.end());
  bool good = true;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    if (known.count(name) == 0) {
      fail(line_of(node), path + name, "unknown field" + did_you_mean(name, names));
      good = false;
      continue;
    }
    if (lines != nullptr) lines->fields[name] = line_of(node);
  }
  return good;
}

bool TomlFields::text(const toml::table& t, const char* key, const std::string& path,
                      std::string* out) {
  const toml::node* node = t.get(key);
  if (node == nullptr) return true;
  if (!node->is_string()) return fail(line_of(*node), path + key, "must be a text");
  *out = node->as_string()->get();
  if (out->empty()) return fail(line_of(*node), path + key, "must not be empty");
  return true;
}

bool TomlFields::whole(const toml::table& t, const char* key, const std::string& path, int64_t low,
                       int64_t high, int64_t* out) {
  const toml::node* node = t.get(key);
  if (node == nullptr) return true;
  if (!node->is_integer()) return fail(line_of(*node), path + key, "must be a whole number");
  const int64_t value = node->as_integer()->get();
  if (value < low || value > high) {
    return fail(
        line_of(*node), path + key,
        std::to_string(value) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
  }
  *out = value;
  return true;
}

bool TomlFields::flag(const toml::table& t, const char* key, const std::string& path, bool* out) {
  const toml::node* node = t.get(key);
  if (node == nullptr) return true;
  if (!node->is_boolean()) return fail(line_of(*node), path + key, "must be true or false");
  *out = node->as_boolean()->get();
  return true;
}

}  // namespace sb
