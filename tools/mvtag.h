// mvtag, the operator's tool: reads, writes and watches tags and looks into mailboxes of a
// served kernel (tagrelay-sim --serve, mvkernel-host) from a shell.
//
//   mvtag [--socket S] list | get NAME... | set NAME VALUE [--force] [--wait [--timeout S]]
//         | watch NAME... [--count N] | mailbox NAME [--hex] [--as CONVERSION [--address A]]
//         | send MAILBOX --from TASK --type T [--node N] [--data HEX] [--station MAILBOX]
//         | peer MAILBOX read ADDRESS [COUNT] [--as CONVERSION] | peer MAILBOX write ADDRESS
//           VALUE... [--as CONVERSION] | stop TASK | wake TASK CODE | fail OPERATION N [CODE]
//
// The socket is --socket or else MVKERNEL. Exit codes: 0 done; 1 an unknown tag, a bad value for
// the tag's kind, no service (or a service lost), a task or mailbox that is not there, an error
// reply of a peer, a peer address read that gives no value, a peer write that does not fit; 2 a command line that cannot be used; 3 set --wait: the station reported a
// status other than 0; 4 no report (set --wait) or reply (peer) within the time limit. Errors
// go to `err` as one line "mvtag: ...".
#pragma once

#include <cstdio>
#include <string>

namespace sb {

inline constexpr int MVTAG_OK = 0;
inline constexpr int MVTAG_FAILED = 1;
inline constexpr int MVTAG_USAGE = 2;
inline constexpr int MVTAG_STATUS = 3;   // set --wait: the station reported a status not 0
inline constexpr int MVTAG_TIMEOUT = 4;  // set --wait, peer: no report or reply in time

// The mailbox that the simulation host defines for mvtag's requests to its peers (peer read,
// peer write): a peer answers a request naming it as the station's mailbox into it, not into
// the task's own mailbox.
inline constexpr char MVTAG_PEER_MAILBOX[] = "MVTAG_PEER";

extern const char MVTAG_USAGE_TEXT[];

// Runs one command line (argv[0] the program). `out` takes the results, line by line and
// flushed as they come (watch runs until Ctrl-C, or N changes with --count).
int mvtag_run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// How a value of the kind reads: digital 0/1, analog and long whole numbers, real the shortest
// text that reads back the same, message quoted with \", \\, \n, \t, \r and \xHH escapes
// (\xHH for every other byte below 0x20 and from 0x7F: only printable ASCII stands as it is).
std::string mvtag_number_text(int kind, double value);
std::string mvtag_quoted(const std::string& text);

}  // namespace sb
