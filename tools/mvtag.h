// mvtag, the operator's tool: reads, writes and watches tags and looks into mailboxes of a
// served kernel (tagrelay-sim --serve, mvkernel-host) from a shell.
//
//   mvtag [--socket S] list | get NAME... | set NAME VALUE [--force] | watch NAME... [--count N]
//         | mailbox NAME [--hex] | send MAILBOX --from TASK --type T [--node N] [--data HEX]
//           [--station MAILBOX] | stop TASK | wake TASK CODE | fail OPERATION N [CODE]
//
// The socket is --socket or else MVKERNEL. Exit codes: 0 done; 1 an unknown tag, a bad value for
// the tag's kind, no service (or a service lost), a task or mailbox that is not there; 2 a
// command line that cannot be used. Errors go to `err` as one line "mvtag: ...".
#pragma once

#include <cstdio>
#include <string>

namespace sb {

inline constexpr int MVTAG_OK = 0;
inline constexpr int MVTAG_FAILED = 1;
inline constexpr int MVTAG_USAGE = 2;

extern const char MVTAG_USAGE_TEXT[];

// Runs one command line (argv[0] the program). `out` takes the results, line by line and
// flushed as they come (watch runs until Ctrl-C, or N changes with --count).
int mvtag_run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// How a value of the kind reads: digital 0/1, analog and long whole numbers, real the shortest
// text that reads back the same, message quoted with \", \\, \n, \t, \r and \xHH escapes.
std::string mvtag_number_text(int kind, double value);
std::string mvtag_quoted(const std::string& text);

}  // namespace sb
