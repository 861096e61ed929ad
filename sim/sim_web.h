// The web view of a run (tagrelay-sim --http PORT): while the run lasts, an HTTP server on
// 127.0.0.1 only serves
//   GET /            a page without outside resources that fetches /state.json every second
//                    and redraws the station table and the tag values in place, and shows
//                    /plot.svg, fetched again every five seconds
//   GET /state.json  view_live_json: the stations' figures and item tag values now
//   GET /plot.svg    view_svg over the run so far
// and 404 for any other path, 405 for any other method (answered before a body is read).
// Loopback only, with no option to widen it: the page and its state
// are for the operator at this machine (an ssh tunnel reaches it from elsewhere).
//
// Clients decide how often they ask: each answer is built at most once per WEB_STATE_MS
// (state) or WEB_PLOT_MS (plot) and served from that copy in between, so that no client slows
// the view's sampling, which shares its lock. State: one web view per process (one run at a
// time), started and stopped by the host's run.
#pragma once

#include <chrono>
#include <string>

#include "sim/sim_view.h"

namespace sb::sim {

inline constexpr int WEB_STATE_MS = 200;
inline constexpr int WEB_PLOT_MS = 1000;
// Requests are served by WEB_WORKERS threads; a client that stops sending or reading holds
// one for at most WEB_STALL_S seconds, an idle kept-alive connection for one second.
inline constexpr int WEB_WORKERS = 8;
inline constexpr int WEB_STALL_S = 2;

// False where this build has no HTTP library; web_start then fails saying so.
bool web_available();

// Binds 127.0.0.1:port (0: a free port) and serves `view` on a thread of its own until
// web_stop. 0 with *bound the port, or -1 with a one-line reason (nothing left running).
int web_start(SimView* view, int port, int* bound, std::string* error);
// The run's clock started at `start`: the times served count from it (0 before).
void web_clock_start(std::chrono::steady_clock::time_point start);
// The port being served, 0 when none.
int web_port();
// Ends the server and its thread; nothing when none runs.
void web_stop();

// The page served at "/" (one file, its script and style inline).
const std::string& web_page();

}  // namespace sb::sim
