// Platform file names: the path object, its two notations, and the file services built on it.
//
// A platform file name may hold {NAME} macros (see macro_expand.h), forward or backward
// slashes, a drive ("C:"), a node ("\\node\share", "node!dir", "file@node") and a bracketed
// directory notation ("node::dev:[dir.sub]file"). A PathSpec holds such a name parsed into its
// parts; path_text formats it back as the platform writes it: the drive letter and a colon, the
// directory levels each behind one backslash, then the file. The node is kept but never
// written. Files are tested and opened through platform/fs/native_path.h, so the same texts
// work here and on Windows.
//
// Objects come from the memory seam (platform/memory/memory.h): every operation that creates
// one gives null when memory is exhausted. An object is valid from its creation to path_free;
// every operation refuses (null or -1) an object whose `check` is not PATH_CHECK. Every text is
// cut at its field and always terminated; nothing is written past a field or a buffer.
//
// Cuts: node 63 characters (62 after "\\"), device 63, directory 255, file 127; a path text for
// testing or opening 511; a search list 511; macro expansion 511 when parsing, 255 when
// stepping, 127 for a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sb {

inline constexpr uint32_t PATH_CHECK = 0x4E50;
inline constexpr std::size_t PATH_RESOLVE_SIZE = 128;  // output of path_resolve
inline constexpr std::size_t PATH_TEXT_MAX = 511;      // texts tested or opened

struct PathSpec {
  char node[64];        // node name; never written into a path text
  char device[64];      // drive or device; only its first character is written
  char directory[256];  // levels separated by "/"; absolute when it begins with "/"
  char file[128];       // file name with its extension
  uint32_t check;       // PATH_CHECK while the object is valid
};

// A new empty object, or null when memory is exhausted.
PathSpec* path_new();
// Releases an object and clears its check; null and invalid objects are ignored.
void path_free(PathSpec* path);

// True when the object's directory is not absolute and it has no device.
bool path_is_relative(const PathSpec* path);

// Parses `text` (macros expanded) as a full file path: directory and file. With `path` null a
// new object is created. Gives the object, or null (invalid object, no memory).
PathSpec* path_parse(PathSpec* path, const char* text);

// Parses `text` as a directory only (the file stays empty). "." and "[]" are the current
// directory, ".." and "[-]" its parent. Gives the object or null, like path_parse.
PathSpec* path_parse_directory(PathSpec* path, const char* text);

// The process's current working directory as a directory-only object (node and file empty), or
// null. The directory text is taken literally: no macros, no node, no brackets.
PathSpec* path_current(PathSpec* path);

// Combines `child` into `base`: a child's node or device replaces the base's; an absolute child
// directory replaces the base's, a relative one is appended below it (it replaces an empty
// one); the child's file replaces the base's, even when empty. Gives `base`, or null when either
// object is invalid (base unchanged).
PathSpec* path_join(PathSpec* base, const PathSpec* child);

// Moves the directory: ".." or "[-]" up one level, "." or "[]" nowhere, any other text (macros
// expanded, at most 255 characters) one level down. 0, or -1 for an invalid object.
int path_step(PathSpec* path, const char* text);

// Sets the file name from `text`, macros expanded, at most 127 characters. 0, or -1.
int path_set_file(PathSpec* path, const char* text);

// Replaces the file's extension (from its last ".") or appends one; one leading "." of
// `extension` is ignored; an empty extension removes it. 0, or -1.
int path_set_extension(PathSpec* path, const char* extension);

// Formats the path into `buffer`, at most size - 1 characters, and gives `buffer`. With
// `buffer` null a buffer of (directory + file + 8) bytes is obtained; the caller releases it
// with mem_release. Null for an invalid object, no memory, or a buffer with size 0.
char* path_text(const PathSpec* path, char* buffer, std::size_t size);

// What the file system knows of the path: -1 nothing (or an invalid object), 0 a directory or
// another entry that is not a plain file, 1 a read-only file, 3 any other file.
int path_exists(const PathSpec* path);

// The first directory of `list` in which the parsed `name` exists, as the joined object (the
// caller frees it); null when none has it or memory runs out. A null list is the value of
// MVPATH (none when MVPATH is not set). Elements are separated by ",", else ";", else spaces,
// chosen afresh for each element; an empty element is the current directory.
PathSpec* path_search(const char* list, const char* name);

// The path text of `name` resolved against `directory` into `output` (PATH_RESOLVE_SIZE bytes,
// at most 127 characters): a relative name goes below the directory, a relative directory
// (or none) below the current working directory. When `name` cannot be parsed (no memory) the
// output is `name` itself, cut. Gives `output`.
char* path_resolve(char* output, const char* directory, const char* name);

// Opens the file at the path text (at most 511 characters) with the stdio `mode`; null when it
// cannot be opened or the object is invalid.
std::FILE* path_open(const PathSpec* path, const char* mode);

}  // namespace sb
