// Platform path texts to native paths, and the few file-system services the task needs.
//
// The task formats its path texts as the platform writes them: a drive letter with its colon
// and backslashes ("C:\app\ct\object.ct"). On Windows such a text is used as it stands. On other
// hosts every open, stat or mkdir first maps it: backslashes become slashes and a leading drive
// letter with its colon is dropped, so "C:\app\ct" names "/app/ct" and "ct\object.ct" names
// "ct/object.ct". The path texts themselves are never changed by this layer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sb {

std::string native_path(std::string_view platform_path);

// What the file system says about a path, coarse as the task needs it. A directory may be named
// with a separator at its end ("C:\app\ct\"), on Windows too.
enum class FileKind { missing, directory, read_only_file, file, other };
FileKind fs_file_kind(std::string_view platform_path);

// Creates one directory level. 0 when created, -1 otherwise (it exists already, its parent is
// missing, no right); the callers treat both the same.
int fs_make_directory(std::string_view platform_path);

// The process's current working directory as the operating system reports it, at most
// `size` - 1 characters, cut if longer. 0, or -1 when it cannot be had (buffer left empty).
int fs_current_directory(char* buffer, std::size_t size);

// std::fopen through the mapping.
std::FILE* fs_open(std::string_view platform_path, const char* mode);

}  // namespace sb
