// The message catalogue: search tree, file loading, console code page.
#include "runtime/catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/console.h"
#include "platform/fs/native_path.h"
#include "platform/memory/memory.h"
#include "runtime/catalogue_line.h"
#include "runtime/code_page_tables.h"
#include "runtime/macro_expand.h"
#include "runtime/path.h"

namespace sb {

const char CATALOGUE_ERROR_TEXT[] = "Error";

namespace {

constexpr std::size_t CATALOGUE_PATH_SIZE = 128;  // path texts of catalogue files
constexpr std::size_t ENV_VALUE_SIZE = 512;       // MVPATH, MVHOME
constexpr unsigned CATALOGUE_CODE_PAGE = 1252;

CatalogueState g_catalogue = {nullptr, nullptr, {'E', 'N', '\0'}, false};

// --- the tree ---------------------------------------------------------------------------------

int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Case-insensitive order of A..Z; every other byte by its unsigned value.
int compare_keys(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int d = fold(static_cast<unsigned char>(*a)) - fold(static_cast<unsigned char>(*b));
    if (d != 0 || *a == '\0') return d;
  }
}

void release_text(char* text) {
  if (text != CATALOGUE_ERROR_TEXT) mem_release(text);
}

// Iterative, so that a degenerate tree (keys in sorted order) cannot exhaust the stack.
void release_tree(CatalogueEntry* root) {
  while (root != nullptr) {
    if (root->left != nullptr) {
      CatalogueEntry* left = root->left;  // rotate right until no left subtree is left
      root->left = left->right;
      left->right = root;
      root = left;
      continue;
    }
    CatalogueEntry* right = root->right;
    release_text(root->text);
    mem_release(root);
    root = right;
  }
}

char* copy_text(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(mem_obtain(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Adds the entry or replaces its text. 1 for a new key, 0 for a replaced text, -1 when memory
// runs out (a key whose replacement could not be copied keeps CATALOGUE_ERROR_TEXT).
int insert_entry(const char* key, const char* text, std::size_t length) {
  CatalogueEntry** link = &g_catalogue.root;
  while (*link != nullptr) {
    const int order = compare_keys(key, (*link)->key);
    if (order == 0) {
      CatalogueEntry* entry = *link;
      char* copy = copy_text(text, length);
      release_text(entry->text);
      entry->text = copy != nullptr ? copy : const_cast<char*>(CATALOGUE_ERROR_TEXT);
      return copy != nullptr ? 0 : -1;
    }
    link = order < 0 ? &(*link)->left : &(*link)->right;
  }
  // The entry and its key are one block; the text is apart so that it can be replaced.
  const std::size_t key_size = std::strlen(key) + 1;
  auto* entry = static_cast<CatalogueEntry*>(mem_obtain(sizeof(CatalogueEntry) + key_size));
  if (entry == nullptr) return -1;
  char* key_copy = reinterpret_cast<char*>(entry + 1);
  std::memcpy(key_copy, key, key_size);
  entry->key = key_copy;
  entry->text = copy_text(text, length);
  if (entry->text == nullptr) {
    mem_release(entry);
    return -1;
  }
  *link = entry;
  return 1;
}

// --- finding a catalogue file ----------------------------------------------------------------

// MVPATH, else MVHOME, into `buffer`; null when neither is set.
const char* installation_list(char* buffer) {
  const int size = static_cast<int>(ENV_VALUE_SIZE);
  if (const char* list = env_lookup("MVPATH", buffer, size)) return list;
  return env_lookup("MVHOME", buffer, size);
}

// The language code: the first two characters of the language file's first line; "EN" without
// the file; empty for an empty file.
void read_language(char (&language)[3]) {
  std::strcpy(language, "EN");
  char list[ENV_VALUE_SIZE];
  if (installation_list(list) == nullptr) return;
  char path[ENV_VALUE_SIZE + 32];
  std::snprintf(path, sizeof path, "%s/install/mvlang.lst", list);
  std::FILE* file = fs_open(path, "r");
  if (file == nullptr) return;
  std::size_t n = 0;
  for (int c; n < 2 && (c = std::fgetc(file)) != EOF && c != '\n' && c != '\r' && c != '\0';) {
    language[n++] = static_cast<char>(c);
  }
  language[n] = '\0';
  std::fclose(file);
}

// The path text of catalogue `name` into `text` (CATALOGUE_PATH_SIZE bytes). 0, or -1 when no
// object could be had for it.
int catalogue_file_text(const char* name, char* text) {
  // 1. "msg/<language>/<name>[.txt]", all lower case.
  char relative[CATALOGUE_PATH_SIZE * 4];
  std::snprintf(relative, sizeof relative, "msg/%s/%s%s", g_catalogue.language, name,
                std::strchr(name, '.') != nullptr ? "" : ".txt");
  for (char* p = relative; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  // 2. The first directory of the search list that holds it.
  char list_buffer[ENV_VALUE_SIZE];
  const char* list = installation_list(list_buffer);
  PathSpec* found = path_search(list != nullptr ? list : "..", relative);
  // 3. Else the name as it stands, with the extension "txt".
  if (found == nullptr) {
    found = path_parse(nullptr, name);
    if (found == nullptr) return -1;
    path_set_extension(found, "txt");
  }
  path_text(found, text, CATALOGUE_PATH_SIZE);
  path_free(found);
  return 0;
}

// --- the console ----------------------------------------------------------------------------

bool is_double_byte(long code_page) {
  return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
}

// The console is asked for 1252; one that stays at 437 or 850 gets its translation table.
void prepare_console() {
  char value[32];
  const char* code_page = env_lookup("MVCODEPAGE", value, static_cast<int>(sizeof value));
  g_catalogue.double_byte = code_page != nullptr && is_double_byte(std::strtol(code_page, nullptr, 10));
  g_catalogue.translation = nullptr;
  if (g_catalogue.double_byte) return;
  console_set_output_code_page(CATALOGUE_CODE_PAGE);
  console_set_input_code_page(CATALOGUE_CODE_PAGE);
  const unsigned shown = console_input_code_page();
  if (shown == 437) g_catalogue.translation = CP437_FROM_CATALOGUE;
  if (shown == 850) g_catalogue.translation = CP850_FROM_CATALOGUE;
}

// A bounded copy of a kernel-block text field, which need not be terminated.
template <std::size_t N>
void copy_field(char (&out)[N + 1], const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') {
    out[n] = field[n];
    ++n;
  }
  out[n] = '\0';
}

}  // namespace

void setup_catalogue(const TaskContext& task) {
  // 1. Console code page.
  prepare_console();
  // 2. An empty catalogue.
  release_tree(g_catalogue.root);
  g_catalogue.root = nullptr;
  // 3.-4. The installation's common catalogue, then the task's own.
  char task_name[sizeof task.kernel.task_name + 1];
  copy_field(task_name, task.kernel.task_name);
  load_catalogue("master");
  load_catalogue(task_name);
  // 5. The application's: <application directory>/msg/<task name>.txt.
  char app_dir[sizeof task.kernel.app_dir + 1];
  copy_field(app_dir, task.kernel.app_dir);
  PathSpec* path = path_parse_directory(nullptr, app_dir);
  if (path == nullptr) return;
  path_step(path, "msg");
  path_set_file(path, task_name);
  path_set_extension(path, "txt");
  char text[CATALOGUE_PATH_SIZE];
  path_text(path, text, sizeof text);
  path_free(path);
  load_catalogue(text);
}

int load_catalogue(const char* name) {
  if (name == nullptr) return -1;
  // 1.-5. Find and open the file.
  read_language(g_catalogue.language);
  char text[CATALOGUE_PATH_SIZE];
  if (catalogue_file_text(name, text) != 0) return -1;
  std::FILE* file = fs_open(text, "r");
  if (file == nullptr) return -1;
  // 6. Every entry of every line.
  int added = 0;
  char line[CATALOGUE_LINE_MAX + 1];
  while (read_catalogue_line(file, line) >= 0) {
    CatalogueLine entry;
    if (parse_catalogue_line(line, &entry) == 0) continue;
    if (const unsigned char* table = g_catalogue.translation) {
      for (std::size_t i = 0; i < entry.text_length; ++i) {
        entry.text[i] = static_cast<char>(table[static_cast<unsigned char>(entry.text[i])]);
      }
    }
    const int result = insert_entry(entry.key, entry.text, entry.text_length);
    if (result < 0) {
      std::fclose(file);
      return -1;
    }
    added += result;
  }
  // 7. Done.
  std::fclose(file);
  return added;
}

const char* lookup_text(const char* key) {
  if (key == nullptr) return "";
  for (const CatalogueEntry* entry = g_catalogue.root; entry != nullptr;) {
    const int order = compare_keys(key, entry->key);
    if (order == 0) return entry->text;
    entry = order < 0 ? entry->left : entry->right;
  }
  return key;
}

bool catalogue_defines(const char* key) { return key != nullptr && lookup_text(key) != key; }

void reset_catalogue() {
  release_tree(g_catalogue.root);
  g_catalogue = {nullptr, nullptr, {'E', 'N', '\0'}, false};
}

const CatalogueState& catalogue_state() { return g_catalogue; }

}  // namespace sb
