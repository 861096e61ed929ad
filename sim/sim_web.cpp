#include "sim/sim_web.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#ifdef SB_HAVE_HTTPLIB
#include <httplib.h>
#endif

namespace sb::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Values shown as text; never markup, whatever a tag holds (a peer's bytes).
constexpr char PAGE[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tagrelay-sim</title>
<style>
body { font-family: sans-serif; font-size: 14px; margin: 1em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 2px 10px; text-align: right; border-bottom: 1px solid #ddd; }
th:first-child, td:first-child { text-align: left; }
#state { color: #555; }
#legend { color: #555; font-size: 12px; }
.gone { color: #b00; }
img { border: 1px solid #ccc; max-width: 100%; }
</style>
</head>
<body>
<h1>tagrelay-sim</h1>
<p id="state">waiting for the first state</p>
<table id="stations">
<thead><tr><th>station</th><th>reads</th><th>writes</th><th>receives</th><th>errors</th>
<th>status</th><th>held</th><th>rtt</th></tr></thead>
<tbody></tbody>
</table>
<p id="legend">rtt: task sent the request -&gt; task reported it; held: in the task's mailbox</p>
<h2>Tag values</h2>
<table id="tags">
<thead><tr><th>station</th><th>tag</th><th>value</th></tr></thead>
<tbody></tbody>
</table>
<h2>Plot</h2>
<p><img id="plot" src="/plot.svg" alt="the item tags over the run"></p>
<script>
"use strict";
function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text;
  row.appendChild(td);
}
function shown(v) {
  if (v === null || v === undefined) return "-";
  if (typeof v === "number") return String(Math.round(v * 1000) / 1000);
  return String(v);
}
function draw(s) {
  document.getElementById("state").textContent =
      "t = " + s.seconds.toFixed(1) + " s  " + (s.message === null ? "" : s.message);
  document.getElementById("state").className = "";
  const stations = document.createElement("tbody");
  const tags = document.createElement("tbody");
  for (const st of s.stations) {
    const row = document.createElement("tr");
    cell(row, st.name);
    for (const k of ["reads", "writes", "receives", "errors", "status", "held"]) cell(row, shown(st[k]));
    cell(row, st.rtt_ms === null ? "-" : st.rtt_ms.toFixed(1) + " ms");
    stations.appendChild(row);
    for (const [name, value] of Object.entries(st.items)) {
      const tr = document.createElement("tr");
      cell(tr, st.name);
      cell(tr, name);
      cell(tr, shown(value));
      tags.appendChild(tr);
    }
  }
  document.querySelector("#stations tbody").replaceWith(stations);
  document.querySelector("#tags tbody").replaceWith(tags);
}
function gone() {
  const p = document.getElementById("state");
  p.textContent = "no answer from the host: the run has ended (the values below are its last)";
  p.className = "gone";
}
function refresh() {
  fetch("/state.json", {cache: "no-store"})
      .then(r => { if (!r.ok) throw new Error(r.status); return r.json(); })
      .then(draw, gone);
}
let plots = 0;
function replot() {
  const next = new Image();
  next.onload = () => { document.getElementById("plot").src = next.src; };
  next.src = "/plot.svg?n=" + (++plots);
}
refresh();
setInterval(refresh, 1000);
setInterval(replot, 5000);
</script>
</body>
</html>
)page";

std::atomic<long long> g_start_ns{0};  // the run's start on the steady clock; 0 not yet

#ifdef SB_HAVE_HTTPLIB

double seconds_so_far() {
  const long long start = g_start_ns.load();
  if (start == 0) return 0;
  const auto now = Clock::now().time_since_epoch();
  return std::chrono::duration<double>(now - std::chrono::nanoseconds(start)).count();
}

// An answer built at most once per `period`, so that the rate of requests never sets how
// often the view's lock is taken.
struct Cached {
  std::mutex lock;
  Clock::time_point built{};
  std::string body;
  bool valid = false;
};

struct Web {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> done{false};  // the server's loop has returned
  SimView* view = nullptr;
  int port = 0;
  Cached state, plot;
};

std::mutex g_web_lock;  // web_start and web_stop
std::unique_ptr<Web> g_web;
std::atomic<int> g_port{0};

template <typename Build>
std::string cached(Cached* cache, int period_ms, Build build) {
  std::lock_guard<std::mutex> lock(cache->lock);
  const auto now = Clock::now();
  if (!cache->valid || now - cache->built >= std::chrono::milliseconds(period_ms)) {
    cache->body = build();
    cache->built = now;
    cache->valid = true;
  }
  return cache->body;
}

void answer(httplib::Response& res, const std::string& body, const char* type) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(body, type);
}

void routes(Web* web) {
  httplib::Server& s = web->server;
  // Only GET and HEAD, refused before the library would wait for a body that a bodiless POST
  // never sends (a worker held for the read timeout). A body that does follow is read as the
  // next request and refused with 400.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    answer(res, "only GET and HEAD\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // Its own script and style only; nothing from elsewhere, nothing sent elsewhere.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                   "img-src 'self'; connect-src 'self'");
    answer(res, web_page(), "text/html; charset=utf-8");
  });
  s.Get("/state.json", [web](const httplib::Request&, httplib::Response& res) {
    answer(res, cached(&web->state, WEB_STATE_MS, [web] {
             std::lock_guard<std::mutex> lock(web->view->state);
             return view_live_json(*web->view, seconds_so_far());
           }),
           "application/json");
  });
  s.Get("/plot.svg", [web](const httplib::Request&, httplib::Response& res) {
    answer(res, cached(&web->plot, WEB_PLOT_MS, [web] {
             std::lock_guard<std::mutex> lock(web->view->state);
             return view_svg(*web->view, seconds_so_far());
           }),
           "image/svg+xml");
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) answer(res, "not found\n", "text/plain");
  });
  // Requests are small GETs: a large body is refused before it is read.
  s.set_payload_max_length(64 * 1024);
  // A client that stalls holds a worker for at most this long.
  s.set_read_timeout(WEB_STALL_S, 0);
  s.set_write_timeout(WEB_STALL_S, 0);
  // An idle browser connection closes soon, so that the run's end never waits on one.
  s.set_keep_alive_timeout(1);
  // The library's default shares the port with any other socket of the same user that asks
  // (SO_REUSEPORT): connections would be dealt out between them and a port in use would not
  // fail. Only the quick reuse after a run (SO_REUSEADDR).
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  // A page and a few curious clients: a small pool, whatever the machine's cores.
  s.new_task_queue = [] { return new httplib::ThreadPool(WEB_WORKERS); };
}

#endif

}  // namespace

const std::string& web_page() {
  static const std::string page = PAGE;
  return page;
}

void web_clock_start(Clock::time_point start) {
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  g_start_ns = ns == 0 ? 1 : ns;
}

#ifdef SB_HAVE_HTTPLIB

bool web_available() { return true; }

int web_start(SimView* view, int port, int* bound, std::string* error) {
  std::lock_guard<std::mutex> lock(g_web_lock);
  if (g_web) {
    *error = "the web view is already being served";
    return -1;
  }
  auto web = std::make_unique<Web>();
  web->view = view;
  routes(web.get());
  // Loopback only: the view is for this machine.
  const char* host = "127.0.0.1";
  if (port == 0) {
    web->port = web->server.bind_to_any_port(host);
    if (web->port <= 0) {
      *error = "the web view found no free port on 127.0.0.1";
      return -1;
    }
  } else {
    if (!web->server.bind_to_port(host, port)) {
      *error = "the web view cannot use 127.0.0.1:" + std::to_string(port) +
               " (in use, or not allowed)";
      return -1;
    }
    web->port = port;
  }
  g_start_ns = 0;
  Web* served = web.get();
  web->thread = std::thread([served] {
    served->server.listen_after_bind();
    served->done = true;
  });
  // The server's stop takes hold only once its loop runs: wait for that (it comes at once).
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  while (!web->server.is_running() && !web->done && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (web->done) {
    web->thread.join();
    *error = "the web view could not listen on 127.0.0.1:" + std::to_string(web->port);
    return -1;
  }
  *bound = web->port;
  g_port = web->port;
  g_web = std::move(web);
  return 0;
}

int web_port() { return g_port.load(); }

void web_stop() {
  std::lock_guard<std::mutex> lock(g_web_lock);
  if (!g_web) return;
  bool stopped = false;
  while (!g_web->done) {
    if (!stopped && g_web->server.is_running()) {
      g_web->server.stop();
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_web->thread.join();
  g_web.reset();
  g_port = 0;
  g_start_ns = 0;
}

#else

bool web_available() { return false; }

int web_start(SimView*, int, int*, std::string* error) {
  *error = "this build has no web view (built without cpp-httplib)";
  return -1;
}

int web_port() { return 0; }

void web_stop() {}

#endif

}  // namespace sb::sim
