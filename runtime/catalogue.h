// Message catalogue: the texts behind every key of the task.
//
// No text that the task shows is built into it. Status messages, debug-log formats and the date
// and time layouts are looked up by key in a catalogue read at start-up from plain-text files
// of the installation ("master"), of the task (its name) and of the application (MVAPP/msg).
// A key that no file defines stands for itself, so the task also works without any file.
//
// Keys are compared without regard to the case of A..Z ("Start" is "START"); later definitions
// replace earlier ones, so the application's texts win over the task's, and those over the
// common ones. The file format is described in catalogue_line.h.
//
// Where the files are: each name is looked for as "msg/<language>/<name>.txt" (all lower case)
// in the directories of the search list: MVPATH, else MVHOME, else "..", separated by ",", ";"
// or spaces. The language is the first two characters of "<MVPATH or MVHOME>/install/mvlang.lst",
// "EN" when there is no such file. A name found in no directory is opened as it stands, with
// the extension "txt".
//
// The catalogue is process-wide state, filled once at start-up and read-only afterwards;
// reset_catalogue puts it back to the process-start state (tests).
#pragma once

#include "runtime/task_context.h"

namespace sb {

struct CatalogueEntry {
  const char* key;  // owned with the entry
  char* text;       // owned copy; CATALOGUE_ERROR_TEXT after a failed replacement
  CatalogueEntry* left;
  CatalogueEntry* right;
};

// The catalogue's one state record.
struct CatalogueState {
  CatalogueEntry* root;              // unbalanced search tree, case-insensitive order
  const unsigned char* translation;  // null, or the 256-byte table for a 437 or 850 console
  char language[3];                  // two characters from the language file, else "EN"
  bool double_byte;                  // MVCODEPAGE 932, 936, 949 or 950: code pages untouched
};

// The text a key keeps when memory for its replacement text runs out.
extern const char CATALOGUE_ERROR_TEXT[];

// Start-up: the console code page and the translation table, then the catalogues "master",
// the task's own (task.kernel.task_name) and the application's (task.kernel.app_dir/msg/
// <task name>.txt), each over the one before. Failures are silent.
void setup_catalogue(const TaskContext& task);

// Reads one catalogue file into the tree. The number of keys new to the tree, or -1 when the
// file cannot be found or opened, or memory runs out (the entries read so far stay).
int load_catalogue(const char* name);

// The text of the key, or the key itself when the catalogue does not define it (a null key
// gives an empty text).
const char* lookup_text(const char* key);

// True when a catalogue file defined the key (lookup_text then gives its text, not the key).
bool catalogue_defines(const char* key);

// Back to the process-start state: no entries, no translation, language "EN", no double-byte
// mode (tests).
void reset_catalogue();

// The state record, for tests.
const CatalogueState& catalogue_state();

}  // namespace sb
