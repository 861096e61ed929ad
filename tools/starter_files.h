// The files of the starter folder that `ctbuild --init` writes, compiled in from the project's
// own files (tools/starter/app.toml and the demo's catalogue and language file; see
// tools/CMakeLists.txt), so that the starter always carries the texts and layouts the task of
// this build reads.
#pragma once

#include <span>

namespace sb {

struct StarterFile {
  const char* path;  // relative to the folder, '/'-separated
  const char* text;
};

std::span<const StarterFile> starter_files();

}  // namespace sb
