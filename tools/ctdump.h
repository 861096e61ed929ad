// ctdump: a readable dump of a configuration table (CT) file, read through the task's own
// reader, so that what it shows is what the task will see.
//
// The dump gives the file header, the index (type, name, offset, header size, record size,
// record count per table) and each table's header and records in hex; records of 170 bytes
// are object records and show as key, dims and TagRef instead.
#pragma once

#include <string>

namespace sb {

// The reader's result code in words, e.g. 7: "not a configuration table file (no CT magic)".
const char* ct_result_words(int code);

// Dumps the file at `path` (a native path, absolute or relative to the working directory) into
// `out`. 0 when the whole file was dumped; 1 when it could not be, with one line naming the
// fault in `error` ("ctdump: PATH: ..."); `out` then holds what was dumped before the fault.
int ctdump(const std::string& path, std::string* out, std::string* error);

}  // namespace sb
