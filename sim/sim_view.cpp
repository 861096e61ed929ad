/*
 * Watches a running simulation from a thread of its own and turns what it sees into terminal
 * output, a closing summary, JSON and an SVG plot. view_prepare resolves tags and peers into
 * StationView records, view_start launches the polling loop, and view_stop joins it and takes one
 * last look. Between those, look() updates counters, samples and marks under `state`, while draw()
 * and the console sink share the terminal under `output`, so that task output and the redrawn
 * block do not overwrite each other. The report functions take no lock themselves and read the
 * stations as the last look left them, but item values are read from their tags at the call.
 */
#include "sim/sim_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/console/console.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Item values are sampled at this pace, slower than the polling, which keeps the history of a long
// run small.
constexpr int SAMPLE_MS = 100;
constexpr int LIVE_MS = 200;    // at most five redraws a second
constexpr int PLAIN_MS = 1000;  // a line per station every second off a terminal
// The pause between two looks. Counters and completions are checked on each pass, so a mark's time
// can lag the transfer by about this much plus the time the look takes.
constexpr int POLL_MS = 10;

bool same(TagRef a, TagRef b) { return a.table == b.table && a.index == b.index; }

// snprintf cuts a number that would not fit the buffer instead of overrunning it, so a huge value
// such as 1e60 loses its tail. fixed(2.0, 1) gives "2.0".
std::string fixed(double v, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// A legend entry cut to what the plot's right margin holds (about 30 characters of its font),
// never inside a UTF-8 sequence.
std::string legend_fitted(const std::string& text) {
  // Counted in bytes, not characters, so text with multi-byte characters is cut somewhat earlier
  // than its width needs.
  constexpr std::size_t MOST = 30;
  if (text.size() <= MOST) return text;
  // Leaves room for the three dots: 27 + 3 = 30 bytes. The loop steps back while the first byte
  // dropped is a UTF-8 continuation byte (10xxxxxx). If a two-byte character occupies bytes 26 and
  // 27, end moves to 26 and the whole character goes.
  std::size_t end = MOST - 3;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

// Works one character at a time, so an ampersand it has just written is not escaped again. Control
// bytes are dropped, tab and newline included, because XML 1.0 forbids most of them. The cast to
// unsigned matters where char is signed: UTF-8 bytes from 0x80 up would otherwise compare as
// negative and be lost.
std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

// Whether a station has no simulated peer to count its transfers.
bool any_uncounted(const std::vector<StationView>& stations) {
  return std::any_of(stations.begin(), stations.end(),
                     [](const StationView& s) { return s.peer == nullptr; });
}

// One look at everything: counters, completions, status, held messages.
void look(SimView* view, Clock::time_point now, bool sample) {
  // Held for the whole look, so another holder of the lock sees counters, completions and samples
  // that belong to the same pass.
  std::lock_guard<std::mutex> lock(view->state);
  const double t = std::chrono::duration<double>(now - view->start).count();
  // Read once ahead of the loop, so that the held counts of all stations come from the same list
  // of messages.
  std::vector<MvkMessage> waiting = mvk_mailbox_messages(view->own_mailbox);
  for (std::size_t index = 0; index < view->stations.size(); ++index) {
    StationView& s = view->stations[index];
    if (s.peer != nullptr) {
      const PeerStats stats = peer_snapshot(*s.peer);
      for (const PeerStationStats& p : stats.stations) {
        if (!same(p.station, s.mailbox)) continue;
        // What moved since the previous look: 12 reads then and 15 now give 3. The differences
        // need the old counts, so they are taken and recorded before s.counts is overwritten
        // below.
        const std::pair<uint32_t, char> moved[] = {{p.reads - s.counts.reads, 'r'},
                                                   {p.writes - s.counts.writes, 'w'},
                                                   {p.receives - s.counts.receives, 'v'},
                                                   {p.errors - s.counts.errors, 'e'}};
        for (const auto& [n, kind] : moved) view_record_marks(&s, t, kind, n);
        s.counts = p;
      }
    }
    // Completions: any change of the station's status, ready or sync tags.
    bool completed = false;
    // Without a registered task id there is nothing to ask for changes under, and with no
    // completion tags data() may be null, so both cases are skipped.
    if (view->task_id >= 0 && !s.completions.empty()) {
      int32_t position = 0;
      TaskValue value{};
      while (MV_CHREAD(view->task_id, s.completions.data(),
                       static_cast<uint16_t>(s.completions.size()), &position, &value) == 0) {
        // The loop goes on after the first hit, so that a status tag and a ready tag set by the
        // same transfer are both picked up now and count as one completion, not as a second one at
        // the next look.
        completed = true;
        // Moves past the tag just reported, so the next call searches the rest of the list.
        ++position;
      }
    }
    if (completed) {
      // status_shown tests this for the default time_point, which means that nothing has completed
      // yet.
      s.last_completion = now;
      // Negative means no completion so far, so the time is set once and then kept. view_svg uses
      // it to leave out samples taken before the first report.
      if (s.first_completion_s < 0) s.first_completion_s = t;
    }
    // Round trips as the kernel timed them, however late the view looks.
    if (view->liveness != nullptr) {
      // The index is the station's place in view->stations, the same order in which
      // view_liveness_specs lists them. Reordering or removing stations after that would give a
      // station another's round trips.
      const LivenessRtt rtt = liveness_rtt(view->liveness, static_cast<int>(index));
      s.rtt_ms = rtt.last_ms;
      s.rtt_total_ms = rtt.total_ms;
      s.rtt_count = rtt.count;
    }
    if (s.has_status) mvk_read_number(s.status, &s.status_value);
    s.held = static_cast<uint32_t>(
        std::count_if(waiting.begin(), waiting.end(),
                      [&](const MvkMessage& m) { return same(m.envelope.mailbox, s.mailbox); }));
    if (sample) {
      for (ItemTrack& item : s.items) {
        double value = 0;
        // A text item keeps its latest value and no history, since the plot cannot draw it as a
        // line. A number that cannot be read leaves a gap in its samples, not a zero.
        if (item.text) {
          mvk_read_text(item.ref, &item.last_text);
        } else if (mvk_read_number(item.ref, &value) == 0) {
          view_record_sample(&item, t, value);
        }
      }
    }
  }
}

// A tag's text as this host shows it: its bytes are the platform's code page, a peer's
// included, so each control byte is written \xNN (a peer's ESC never reaches the terminal as
// a command) and the rest goes to UTF-8 (on a Windows console: as it is, the console's page).
std::string text_shown(const std::string& bytes, bool console) {
  std::string out;
  for (const unsigned char byte : bytes) {
    // The escape is four visible characters: byte 0x1B becomes \x1B. DEL (0x7F) is tested on its
    // own because it lies above the printable ASCII range.
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned{byte});
      out += escaped;
      continue;
    }
#ifdef _WIN32
    if (console) {
      out += static_cast<char>(byte);
      continue;
    }
#else
    (void)console;
#endif
    // Three bytes are enough for code page 1252: its euro sign, 0x80, becomes E2 82 AC. The buffer
    // has no terminating zero, so the returned length tells append how much to take.
    char encoded[3];
    out.append(encoded, static_cast<std::size_t>(cp1252_to_utf8(byte, encoded)));
  }
  return out;
}

// The task's message as a terminal here shows it: control bytes out, code page 1252 as UTF-8
// (a Windows console shows 1252 itself).
std::string shown_message(const std::string& message) {
  std::string out;
  for (const unsigned char byte : message) {
    // Dropped, where text_shown would escape them. A newline left in the message would also add a
    // line to the block that draw() does not count, and the next erase would stop too low or too
    // high.
    if (byte < 0x20 || byte == 0x7F) continue;
#ifdef _WIN32
    out += static_cast<char>(byte);
#else
    char encoded[3];
    out.append(encoded, static_cast<std::size_t>(cp1252_to_utf8(byte, encoded)));
#endif
  }
  return out;
}

// Cursor up over the block on the terminal and everything from there cleared. Under the lock.
// The carriage return comes first: Wine's console drops a cursor-up that a carriage return
// follows, and each block then went below the last.
std::string erase_block(SimView* view) {
  // Only builds the sequence; the caller writes it together with the new text in a single call.
  // The block ends in a newline, so the cursor stands one line below it: a block of five lines
  // needs "\r\x1b[5A\x1b[J".
  std::string text;
  if (view->lines_drawn > 0) text = "\r\x1b[" + std::to_string(view->lines_drawn) + "A\x1b[J";
  // From here on the block counts as gone, so a second erase before the next redraw adds nothing
  // and cannot climb into the task's own output.
  view->lines_drawn = 0;
  return text;
}

// Both callers hold `output`. The flush is needed for text without a newline, which could
// otherwise wait in the stream's buffer. Returns -1 if either the write or the flush fails.
int write_out(SimView* view, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), view->out) == text.size();
  return written && std::fflush(view->out) == 0 ? 0 : -1;
}

// Reads the stations without taking `state`: it runs on the thread that calls look(), or in
// view_stop once that thread has been joined, so nothing changes them meanwhile.
void draw(SimView* view, double t) {
  std::string message;
  if (view->has_message) mvk_read_text(view->message_tag, &message);
  // The message is cut while it is still one byte per character, so the cut cannot split a UTF-8
  // sequence. With "t = 12.3 s  " in front, 64 characters make a line of at most 76 columns, which
  // does not wrap at 80.
  std::string block = "t = " + fixed(t, 1) + " s  " + shown_message(message.substr(0, 64)) + "\n";
  block += view_header_line() + "\n";
  for (const StationView& s : view->stations) block += view_station_line(s) + "\n";
  block += view_legend_line(any_uncounted(view->stations)) + "\n";
  // One line per station plus the time line, the header and the legend. It must match the block
  // built above, because erase_block moves the cursor up by this number.
  const int lines = static_cast<int>(view->stations.size()) + 3;

  // Taken only once the text is ready, so the task's console output does not wait while tags are
  // read and lines formatted.
  std::lock_guard<std::mutex> lock(view->output);
  if (view->mode != ViewMode::LIVE) {
    write_out(view, block);
    return;
  }
  std::string text = erase_block(view);
  if (view->line_open) text += "\n";  // a task line without its end: the block goes below it
  view->line_open = false;
  // Kept so that console_to_view can put the same block back under a line of task output without
  // reading any tag.
  view->block = block;
  view->block_lines = lines;
  view->lines_drawn = lines;
  write_out(view, text + block);
}

// The sink is handed nothing but the text, so the view it belongs to has to be found through a
// global.
std::atomic<SimView*> g_console_view{nullptr};

// Routes the task's console output by mode: discarded when quiet, passed on unchanged when plain,
// and placed above the block when live. Discarded text still returns 0, so the writer sees no
// failure.
int console_to_view(std::string_view text) {
  SimView* view = g_console_view.load();
  if (view == nullptr || text.empty()) return 0;
  std::lock_guard<std::mutex> lock(view->output);
  switch (view->mode) {
    case ViewMode::QUIET:
      return 0;
    case ViewMode::PLAIN:
      return write_out(view, std::string(text));
    case ViewMode::LIVE:
      break;
  }
  // Text goes where the block stood, and the block returns only once the line is finished. For
  // "load" followed by "ed\n", the first call removes the block and leaves the line open; the
  // second finds lines_drawn at 0, erases nothing, completes the line and redraws the block below
  // it.
  std::string out = erase_block(view);
  out.append(text);
  view->line_open = text.back() != '\n';
  // block_lines is 0 until the first draw, when there is no block to put back.
  if (!view->line_open && view->block_lines > 0) {
    out += view->block;
    view->lines_drawn = view->block_lines;
  }
  return write_out(view, out);
}

void run_view(SimView* view) {
  auto next_sample = view->start;
  // The first draw comes a full interval after the start, when there has been time for something
  // to happen.
  auto next_draw = view->start + std::chrono::milliseconds(
                                     view->mode == ViewMode::LIVE ? LIVE_MS : PLAIN_MS);
  // Tested once per pass, so view_stop waits for the current look, draw and sleep to end.
  while (view->running) {
    const auto now = Clock::now();
    const bool sample = now >= next_sample;
    // Steps from the planned time, not from now, so small delays do not add up. After a stall of
    // one second about ten samples are due, and they are taken one per pass until the schedule has
    // caught up.
    if (sample) next_sample += std::chrono::milliseconds(SAMPLE_MS);
    look(view, now, sample);
    if (view->mode != ViewMode::QUIET && now >= next_draw) {
      draw(view, std::chrono::duration<double>(now - view->start).count());
      next_draw += std::chrono::milliseconds(view->mode == ViewMode::LIVE ? LIVE_MS : PLAIN_MS);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
  }
}

}  // namespace

bool view_is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// On Windows this is more than a query: it switches virtual-terminal processing on for the console
// and leaves it on.
bool view_terminal_takes_movements(std::FILE* stream) {
  if (!view_is_terminal(stream)) return false;
#ifdef _WIN32
  // A console before virtual-terminal processing (or one without it) would show the escape
  // sequences as text: then plain lines.
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // _isatty also accepts character devices that are no console, such as NUL. GetConsoleMode fails
  // for those, and they get plain lines.
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return true;
#endif
}

void view_attach_console(SimView* view) {
  // Set before the sink is installed, so the first text to arrive already finds its view.
  g_console_view = view;
  console_set_sink(console_to_view);
}

void view_detach_console() {
  // The reverse of attaching: the sink goes first, so new text stops coming before the pointer is
  // cleared. A call that finds the pointer null returns 0 without writing.
  console_set_sink(nullptr);
  g_console_view = nullptr;
}

// Tries the tag as text, then as a number, and gives "?" if neither can be read. The quotes tell a
// text "5" from a number 5. Ten significant digits hide binary rounding, so 0.1 shows as 0.1.
std::string view_value_text(TagRef ref) {
  std::string text;
  if (mvk_read_text(ref, &text) == 0) return "\"" + text_shown(text, true) + "\"";
  double number = 0;
  if (mvk_read_number(ref, &number) != 0) return "?";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.10g", number);
  return buffer;
}

// Fails only when the task's own mailbox is missing; a station whose mailbox is not defined is
// left out. The stations keep pointers into *peers, so that vector must outlive the view and must
// not grow or move its elements afterwards.
int view_prepare(const AppTags& tags, std::vector<Peer>* peers, SimView* view,
                 std::string* error) {
  view->stations.clear();
  if (mvk_find_tag(tags.description.own_mailbox.c_str(), &view->own_mailbox) != 0) {
    *error = "the task's own mailbox is not defined";
    return -1;
  }
  for (const StationTableDescription& table : tags.description.station_tables) {
    for (const StationDescription& d : table.stations) {
      StationView s;
      s.name = d.mailbox;
      if (mvk_find_tag(d.mailbox.c_str(), &s.mailbox) != 0) continue;
      std::string name;
      for (int field : {2, 3, 4, 5, 9, 10, 11}) {  // status, ready and sync tags
        TagRef ref{};
        // The resolved name is not used here. An empty or unresolvable tag is skipped, so a
        // station may end up with fewer completion tags, or with none.
        if (d.tags[field].empty() || !app_tag_element(tags, d.tags[field], 0, &ref, &name)) {
          continue;
        }
        s.completions.push_back(ref);
        // Field 2 is shown as the status only when it is an analog tag. In another table it still
        // counts as a completion tag, but the station then shows no status.
        if (field == 2 && ref.table == TAG_ANALOG) {
          s.status = ref;
          s.has_status = true;
        }
      }
      for (Peer& p : *peers) {
        for (TagRef station : p.config.stations) {
          // If two peers list the same mailbox, the later one supplies the counts.
          if (same(station, s.mailbox)) s.peer = &p;
        }
      }
      for (const ItemDescription& item : d.items) {
        for (uint16_t e = 0; e < item.count; ++e) {
          ItemTrack track;
          // Stops at the first element that does not resolve. With a count of 10 and only 6
          // elements defined, the first 6 are tracked.
          if (!app_tag_element(tags, item.tag, e, &track.ref, &track.name)) break;
          track.text = track.ref.table == TAG_MESSAGE;
          s.items.push_back(track);
        }
      }
      view->stations.push_back(s);
    }
  }
  return 0;
}

// The start time, task id and running flag are all set before the thread exists. run_view reads
// them at once, and with the flag still false its loop would end on the first test.
void view_start(SimView* view, Clock::time_point start) {
  view->start = start;
  view->task_id = MV_REGISTER("SIM_VIEW", "simulation view", "sim", "sim", "sim");
  view->running = true;
  view->thread = std::thread(run_view, view);
}

// The join comes first, so this thread then has the stations to itself. The last look picks up
// whatever moved after the loop's final pass and takes one more sample, so the reports include the
// end of the run.
void view_stop(SimView* view) {
  view->running = false;
  if (view->thread.joinable()) view->thread.join();
  look(view, Clock::now(), true);
  // Redraws only where a block has been shown before, so that the one left on the terminal holds
  // the final figures.
  if (view->mode == ViewMode::LIVE && view->block_lines > 0) {
    draw(view, std::chrono::duration<double>(Clock::now() - view->start).count());
  }
}

namespace {

// A transfer count, or "-" where no simulated peer counts the station's transfers.
std::string count_shown(const StationView& s, uint32_t n) {
  return s.peer != nullptr ? std::to_string(n) : "-";
}

// The status tag, or "-" while it still holds the -1 of "no transfer yet" (or there is none).
std::string status_shown(const StationView& s) {
  if (!s.has_status) return "-";
  // Once something has completed, a -1 is a status the task reported and is shown as such.
  if (s.status_value == -1 && s.last_completion == Clock::time_point{}) return "-";
  return fixed(s.status_value, 0);
}

}  // namespace

std::string view_station_line(const StationView& s) {
  // Under 80 columns, so that a terminal never wraps a line the redraw counts as one.
  char line[160];
  // The fixed widths and spaces come to 67 columns. "%-14.14s" both pads and cuts the name, so a
  // long one cannot shift the columns. The strings behind the c_str() calls are temporaries that
  // live until the snprintf statement ends, so the pointers must not be stored for later use.
  std::snprintf(line, sizeof line, "%-14.14s %6s %6s %8s %6s %6s %4u %10s", s.name.c_str(),
                count_shown(s, s.counts.reads).c_str(), count_shown(s, s.counts.writes).c_str(),
                count_shown(s, s.counts.receives).c_str(),
                count_shown(s, s.counts.errors).c_str(), status_shown(s).c_str(), s.held,
                s.rtt_ms < 0 ? "-" : (fixed(s.rtt_ms, 1) + " ms").c_str());
  return line;
}

// Either text stays below 80 columns, because draw() counts the legend as a single line.
std::string view_legend_line(bool uncounted) {
  return uncounted ? "rtt: request -> report; held: in the task's mailbox; -: peer not simulated"
                   : "rtt: task sent the request -> task reported it; held: in the task's mailbox";
}

std::string view_header_line() {
  char line[160];
  // The widths repeat those of view_station_line; change both together or the columns no longer
  // line up.
  std::snprintf(line, sizeof line, "%-14s %6s %6s %8s %6s %6s %4s %10s", "station", "reads",
                "writes", "receives", "errors", "status", "held", "rtt");
  return line;
}

// Item values are read from their tags during the call, so the tags must still be defined at this
// point. The counters and round trips come from the last look.
std::string view_summary(const SimView& view, const SimTimeline& timeline, double seconds,
                         int exit_code, const std::string& task_status,
                         const std::string& task_message) {
  std::string out = "\nsummary after " + fixed(seconds, 1) + " s\n";
  char line[240];
  std::snprintf(line, sizeof line, "  %-14s %6s %6s %8s %6s %6s %4s %10s\n", "station", "reads",
                "writes", "receives", "errors", "status", "held", "mean rtt");
  out += line;
  for (const StationView& s : view.stations) {
    // The mean over the whole run, where the live line shows the latest round trip: 45 ms over 3
    // trips gives "15.0 ms". A station without any gets "-", which also avoids dividing by zero.
    const std::string rtt =
        s.rtt_count == 0 ? "-" : fixed(s.rtt_total_ms / s.rtt_count, 1) + " ms";
    // The status is shown as it stands, so a station that never reported can show -1 here where
    // the live line shows "-".
    std::snprintf(line, sizeof line, "  %-14.14s %6s %6s %8s %6s %6s %4u %10s\n", s.name.c_str(),
                  count_shown(s, s.counts.reads).c_str(), count_shown(s, s.counts.writes).c_str(),
                  count_shown(s, s.counts.receives).c_str(),
                  count_shown(s, s.counts.errors).c_str(),
                  s.has_status ? fixed(s.status_value, 0).c_str() : "-", s.held, rtt.c_str());
    out += line;
  }
  if (any_uncounted(view.stations)) {
    out += "  -: no simulated peer serves the station (a peer of its own process counts its own)\n";
  }
  // Every item tag's final value, wrapped so that a line stays readable.
  for (const StationView& s : view.stations) {
    if (s.items.empty()) continue;
    std::string line = "  " + s.name + ":";
    for (const ItemTrack& item : s.items) {
      const std::string entry = " " + item.name + " = " + view_value_text(item.ref);
      // Wraps only if the line already holds an entry. Without that test, a first entry too long
      // for 78 columns would leave the station's name alone on a line, and a long one after a wrap
      // would leave a blank line.
      if (line.size() + entry.size() > 78 && line.find('=') != std::string::npos) {
        out += line + "\n";
        // As wide as two spaces, the name and the colon, so continued entries line up with the
        // first: a name of 4 characters gives 7 spaces.
        line = std::string(s.name.size() + 3, ' ');
      }
      line += entry;
    }
    out += line + "\n";
  }
  // Rates and liveness: requests a second over the run and the most in one second, the most
  // reads in flight at once, the longest time without new data, the statuses posted.
  if (view.measured) {
    std::snprintf(line, sizeof line, "  %-14s %6s %6s %9s %8s %8s\n", "station", "req/s",
                  "peak/s", "in flight", "no data", "statuses");
    out += line;
    for (const StationView& s : view.stations) {
      const StationLiveness& l = s.live;
      std::snprintf(line, sizeof line, "  %-14.14s %6.1f %6.0f %9u %6.1f s %8u\n", s.name.c_str(),
                    l.requests_per_s, l.peak_requests_per_s, l.most_reads_in_flight,
                    l.longest_without_data_s, l.statuses);
      out += line;
    }
    std::snprintf(line, sizeof line, "  task: %u status posts, %.1f a second, at most %.0f in one\n",
                  view.task_live.posts, view.task_live.posts_per_s,
                  view.task_live.peak_posts_per_s);
    out += line;
  }
  for (const ConsumerState& c : timeline.consumers) {
    out += "  consumer of " + c.name + ": " + std::to_string(c.releases) + " releases\n";
  }
  int met = 0, failed = 0, unreached = 0;
  for (const ExpectationResult& r : timeline.results) {
    // Tested before `ok`, because an expectation the run never got to has neither passed nor
    // failed. Those met are only counted; the other two kinds are listed with their details.
    if (!r.reached) {
      ++unreached;
      out += "  expectation (line " + std::to_string(r.line) + ") " + r.tag + " = " + r.expected +
             " at " + fixed(r.at, 2) + " s: not reached\n";
    } else if (!r.ok) {
      ++failed;
      out += "  expectation (line " + std::to_string(r.line) + ") " + r.tag + " = " + r.expected +
             " at " + fixed(r.at, 2) + " s: FAILED, found " + r.actual + "\n";
    } else {
      ++met;
    }
  }
  // The timeline stops listing results at a limit and only counts the later ones. The totals below
  // add both parts: 100 listed as met and 40 more counted give "140 met".
  if (timeline.met_unlisted + timeline.failed_unlisted > 0) {
    out += "  (results after the first " + std::to_string(TIMELINE_RESULTS_LISTED) +
           " counted only: " + std::to_string(timeline.met_unlisted) + " met, " +
           std::to_string(timeline.failed_unlisted) + " failed)\n";
  }
  if (!timeline.results.empty()) {
    out += "  expectations: " + std::to_string(met + timeline.met_unlisted) + " met, " +
           std::to_string(failed + timeline.failed_unlisted) + " failed, " +
           std::to_string(unreached) + " not reached\n";
  }
  out += "  task: status " + task_status + ", message \"" + task_message + "\"\n";
  out += "  exit code " + std::to_string(exit_code) + "\n";
  return out;
}

namespace {

// A station as the summary's JSON and the live state give it; `measured`: with the figures the
// host fills in at the end.
nlohmann::ordered_json station_json(const StationView& s, bool measured) {
  using Json = nlohmann::ordered_json;
  // An ordered object writes its keys in the order they are added here, not sorted by name.
  Json j;
  j["name"] = s.name;
  // Null, not 0, where no peer counts the transfers, so a reader can tell "unknown" from "none".
  const auto counted = [&](uint32_t n) { return s.peer != nullptr ? Json(n) : Json(nullptr); };
  j["reads"] = counted(s.counts.reads);
  j["writes"] = counted(s.counts.writes);
  j["receives"] = counted(s.counts.receives);
  j["errors"] = counted(s.counts.errors);
  // Status values are whole numbers; one that is not (a tag of the real table) stays as read.
  j["status"] = !s.has_status ? Json(nullptr)
                : s.status_value == std::floor(s.status_value) && std::fabs(s.status_value) < 1e15
                    ? Json(static_cast<long long>(s.status_value))
                    : Json(s.status_value);
  j["held"] = s.held;
  j["mean_rtt_ms"] = s.rtt_count == 0 ? Json(nullptr) : Json(s.rtt_total_ms / s.rtt_count);
  if (measured) {
    const StationLiveness& l = s.live;
    j["requests"] = l.requests;
    j["requests_per_s"] = l.requests_per_s;
    j["peak_requests_per_s"] = l.peak_requests_per_s;
    j["most_reads_in_flight"] = l.most_reads_in_flight;
    j["longest_without_data_s"] = l.longest_without_data_s;
    j["data_stores"] = l.data;
    j["statuses"] = l.statuses;
    j["peak_statuses_per_s"] = l.peak_statuses_per_s;
  }
  Json items = Json::object();
  for (const ItemTrack& item : s.items) {
    std::string text;
    double number = 0;
    // Each value is read at the call. One that cannot be read keeps its key with null, so the set
    // of keys does not depend on which reads succeed.
    if (item.text && mvk_read_text(item.ref, &text) == 0) {
      items[item.name] = text;
    } else if (!item.text && mvk_read_number(item.ref, &number) == 0) {
      items[item.name] = number;
    } else {
      items[item.name] = nullptr;
    }
  }
  j["items"] = items;
  return j;
}

}  // namespace

std::string view_json(const SimView& view, const SimTimeline& timeline, double seconds,
                      int exit_code, const std::string& task_status,
                      const std::string& task_message) {
  // Written by a JSON library: texts escaped, numbers that JSON cannot hold (inf, nan) null.
  using Json = nlohmann::ordered_json;
  Json out;
  out["seconds"] = seconds;
  out["exit_code"] = exit_code;
  Json task;
  char* end = nullptr;
  const long status = std::strtol(task_status.c_str(), &end, 10);
  // Takes the status as a number only if the whole text is one: "12" gives 12, while "12x" and an
  // empty text give null. Comparing `end` with the start catches the text without any digits.
  task["status"] = end != task_status.c_str() && *end == '\0' ? Json(status) : Json(nullptr);
  task["message"] = task_message;
  if (view.measured) {
    task["posts"] = view.task_live.posts;
    task["posts_per_s"] = view.task_live.posts_per_s;
    task["peak_posts_per_s"] = view.task_live.peak_posts_per_s;
  }
  out["task"] = task;
  Json stations = Json::array();
  for (const StationView& s : view.stations) {
    stations.push_back(station_json(s, view.measured));
  }
  out["stations"] = stations;
  Json consumers = Json::array();
  for (const ConsumerState& c : timeline.consumers) {
    consumers.push_back(Json{{"sync", c.name}, {"releases", c.releases}});
  }
  out["consumers"] = consumers;
  Json expectations = Json::array();
  for (const ExpectationResult& r : timeline.results) {
    expectations.push_back(Json{{"line", r.line},
                                {"at", r.at},
                                {"tag", r.tag},
                                {"expected", r.expected},
                                {"actual", r.actual},
                                {"reached", r.reached},
                                {"ok", r.ok}});
  }
  out["expectations"] = expectations;
  // Results past the listing limit appear only as these counts, so a reader has to add them to the
  // array above for a full total.
  out["expectations_counted_only"] = Json{{"met", timeline.met_unlisted},
                                          {"failed", timeline.failed_unlisted}};
  // Invalid UTF-8 in a text (a peer's bytes) is replaced, never a reason to fail.
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Takes no lock on `state`, so a caller that runs beside the polling thread must hold it for the
// call.
std::string view_live_json(const SimView& view, double seconds) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["seconds"] = seconds;
  std::string message;
  out["message"] = view.has_message && mvk_read_text(view.message_tag, &message) == 0
                       ? Json(message)
                       : Json(nullptr);
  Json stations = Json::array();
  for (const StationView& s : view.stations) {
    Json j = station_json(s, false);
    // As the live line shows it: no status before the first report, the last round trip.
    if (status_shown(s) == "-") j["status"] = nullptr;
    j["rtt_ms"] = s.rtt_ms < 0 ? Json(nullptr) : Json(s.rtt_ms);
    stations.push_back(j);
  }
  out["stations"] = stations;
  // An indent of -1 puts the whole object on one line, and no newline is added at its end.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Gives each kind its own slot in last_mark, so that a read does not suppress a write in the same
// period. Everything other than 'r', 'w' and 'v' shares slot 3 with the errors.
int mark_index(char kind) {
  switch (kind) {
    case 'r': return 0;
    case 'w': return 1;
    case 'v': return 2;
    default: return 3;
  }
}

// Entries are added in order of time, so the oldest is at the front and the loop can stop at the
// first one young enough. One that is exactly VIEW_RING_S old stays. time_of lets samples and
// events share the code.
template <typename Entry, typename Time>
void drop_older(std::deque<Entry>* entries, double t, Time time_of) {
  while (!entries->empty() && time_of(entries->front()) < t - VIEW_RING_S) entries->pop_front();
}

}  // namespace

void view_record_sample(ItemTrack* item, double t, double value) {
  item->samples.push_back({t, value});
  drop_older(&item->samples, t, [](const std::pair<double, double>& s) { return s.first; });
}

void view_record_marks(StationView* s, double t, char kind, uint32_t moved) {
  // A quiet station returns before the trimming below and so keeps old events until its next
  // transfer. view_svg skips any that lie before its time window.
  if (moved == 0) return;
  // Marks closer than the plot can tell apart are one: a busy station does not fill memory.
  const long long period = static_cast<long long>(t / VIEW_MARK_S);
  long long& last = s->last_mark[mark_index(kind)];
  // A mark says that something moved, not how much: 50 reads found in one look leave one mark, and
  // further reads in the same period leave none.
  if (last != period) {
    last = period;
    s->events.push_back({t, kind});
  }
  drop_older(&s->events, t, [](const StationEvent& e) { return e.at; });
}

std::size_t view_history_bytes(const StationView& s) {
  std::size_t bytes = s.events.size() * sizeof(StationEvent);
  // sizeof does not evaluate its operand, so samples[0] is allowed here even for an item without
  // samples. The sum covers the entries alone, not what the deques reserve around them.
  for (const ItemTrack& item : s.items) bytes += item.samples.size() * sizeof(item.samples[0]);
  return bytes;
}

// One entry per station in the order of view.stations, which is the order look() relies on when it
// asks for round trips by index.
std::vector<LivenessStationSpec> view_liveness_specs(const SimView& view) {
  std::vector<LivenessStationSpec> shapes;
  for (const StationView& s : view.stations) {
    LivenessStationSpec shape;
    shape.name = s.name;
    shape.mailbox = s.mailbox;
    shape.has_status = s.has_status;
    shape.status = s.status;
    for (const ItemTrack& item : s.items) shape.items.push_back(item.ref);
    shape.completions = s.completions;
    shapes.push_back(shape);
  }
  return shapes;
}

std::string view_svg(const SimView& view, double seconds) {
  // In pixels. A station takes PANEL + TOP + BOTTOM = 204 of the height, and its plot is 900 - 60
  // - 200 = 640 wide. The right margin holds the legend.
  constexpr int WIDTH = 900, PANEL = 150, LEFT = 60, RIGHT = 200, TOP = 24, BOTTOM = 30;
  static const char* const COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                        "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
  // A run longer than the view keeps shows its last VIEW_RING_S seconds, and says so.
  const bool cut = seconds > VIEW_RING_S;
  const double from = cut ? seconds - VIEW_RING_S : 0;
  // The time shown across the plot's width. A run of zero seconds gets 1, because x_of divides by
  // it.
  const double span = cut ? VIEW_RING_S : seconds > 0 ? seconds : 1;
  const int plot_w = WIDTH - LEFT - RIGHT;
  const int height = static_cast<int>(view.stations.size()) * (PANEL + TOP + BOTTOM) + 10;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(WIDTH) +
                    "\" height=\"" + std::to_string(height) +
                    "\" font-family=\"sans-serif\" font-size=\"11\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  int y0 = 10;
  for (const StationView& s : view.stations) {
    const int top = y0 + TOP;
    out += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(y0 + 14) +
           "\" font-weight=\"bold\">" + xml_text(s.name) + "</text>\n";
    if (cut) {
      out += "<text x=\"" + std::to_string(LEFT + plot_w) + "\" y=\"" + std::to_string(y0 + 14) +
             "\" text-anchor=\"end\" fill=\"#555\">the last " + fixed(VIEW_RING_S / 60, 0) +
             " minutes of " + fixed(seconds, 1) + " s</text>\n";
    }
    out += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(plot_w) + "\" height=\"" + std::to_string(PANEL) +
           "\" fill=\"none\" stroke=\"#999\"/>\n";
    // The samples from the station's first report on: before it a tag holds what it was
    // defined with, not the device's value, and would stretch the range to it.
    auto shown = [&](const ItemTrack& item) {
      // `reported` holds the samples from the first completion on, or all of them if nothing ever
      // completed. If none falls after the completion, `all` is used, so the item is still drawn.
      std::vector<std::pair<double, double>> all, reported;
      for (const auto& sample : item.samples) {
        if (sample.first < from) continue;
        all.push_back(sample);
        if (s.first_completion_s < 0 || sample.first >= s.first_completion_s) {
          reported.push_back(sample);
        }
      }
      return reported.empty() ? all : reported;
    };
    // Digital tags on rows of their own at the bottom, one above the other, so that none hides
    // another; number tags above them, each scaled to its own range.
    int digital_rows = 0;
    // Counted before anything is drawn, because the height left for the number tags depends on how
    // many rows lie below them.
    for (const ItemTrack& item : s.items) {
      if (!item.text && item.ref.table == TAG_DIGITAL && !item.samples.empty()) ++digital_rows;
    }
    constexpr int ROW = 14;
    // The height number tags may use. Two digital rows give 150 - 30 - 28 = 92, which reaches up
    // to 24 below the panel's top, just clear of the transfer marks ending at 21. With many rows
    // it stays at 30, so the curves keep some height.
    const int band = std::max(30, PANEL - 30 - ROW * digital_rows);
    // Clamped so that a sample taken slightly after `seconds` is drawn on the frame's edge and not
    // out in the legend.
    auto x_of = [&](double t) { return LEFT + plot_w * std::clamp((t - from) / span, 0.0, 1.0); };
    int colour = 0, legend = 0, row = 0;
    // Each call moves one line of 13 pixels down, so the entries follow in the order in which the
    // items are drawn, with the text items last.
    auto legend_line = [&](const std::string& text, const char* fill) {
      out += "<text x=\"" + std::to_string(LEFT + plot_w + 8) + "\" y=\"" +
             std::to_string(top + 12 + 13 * legend++) + "\" fill=\"" + fill + "\">" +
             xml_text(text) + "</text>\n";
    };
    for (const ItemTrack& item : s.items) {
      if (item.text || item.samples.empty()) continue;
      const std::vector<std::pair<double, double>> samples = shown(item);
      if (samples.empty()) continue;
      const char* c = COLOURS[colour++ % std::size(COLOURS)];
      std::string points;
      if (item.ref.table == TAG_DIGITAL) {
        // Rows stack upwards from the bottom: the first has its baseline 144 below the panel's
        // top, the second 130. A 1 is drawn 10 higher, which leaves 4 between neighbouring rows.
        const double base = top + PANEL - 6 - ROW * row++;
        double last_y = -1;
        for (const auto& [t, v] : samples) {
          const double y = base - (v != 0 ? ROW - 4 : 0);
          // Adds a point at the old height before the new one, so a change becomes a vertical step
          // and not a slope. A change from 0 to 1 at x = 200 gives 200,base and then 200,base-10.
          if (last_y >= 0 && y != last_y) points += fixed(x_of(t), 1) + "," + fixed(last_y, 1) + " ";
          points += fixed(x_of(t), 1) + "," + fixed(y, 1) + " ";
          last_y = y;
        }
        out += "<polyline fill=\"none\" stroke=\"" + std::string(c) +
               "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
        // `row` has already been advanced, so the labels count from 1, starting with the bottom
        // row.
        legend_line(item.name + " 0/1 (row " + std::to_string(row) + ")", c);
        continue;
      }
      double low = samples[0].second, high = low;
      for (const auto& [t, v] : samples) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
      // A constant value has no range; using 1 avoids dividing by zero and draws it as a flat line
      // at the bottom of the band.
      const double range = high > low ? high - low : 1;
      const double bottom = top + PANEL - 6 - ROW * digital_rows;
      for (const auto& [t, v] : samples) {
        // SVG's y grows downwards, so the height is subtracted. In a band of 92 with values from
        // 10 to 30, a 20 lies 46 above the bottom.
        const double y = bottom - band * ((v - low) / range);
        points += fixed(x_of(t), 1) + "," + fixed(y, 1) + " ";
      }
      out += "<polyline fill=\"none\" stroke=\"" + std::string(c) +
             "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
      legend_line(item.name + " " + fixed(low, 2) + " .. " + fixed(high, 2), c);
    }
    // Text tags have no line: their last value, cut to the legend's width.
    for (const ItemTrack& item : s.items) {
      if (item.text) {
        legend_line(legend_fitted(item.name + " = \"" + text_shown(item.last_text, false) + "\""),
                    "#555");
      }
    }
    // Transfers on the time axis: reads, writes, receives, error replies.
    static const struct {
      char kind;
      const char* name;
      const char* colour;
    } MARKS[] = {{'r', "read", "#1f77b4"},
                 {'w', "write", "#d62728"},
                 {'v', "receive", "#2ca02c"},
                 {'e', "error", "#000"}};
    double last_x[4] = {-1, -1, -1, -1};
    for (const StationEvent& e : s.events) {
      if (e.at < from) continue;
      // Rounded to the tenth that is written out, so two marks that would print at the same place
      // compare equal below. Events are in order of time, so comparing with the last mark of the
      // kind is enough.
      const double x = std::round(x_of(e.at) * 10) / 10;
      int mark = 3;
      // Finds the kind's place in MARKS, which sets the mark's height as well as its colour. An
      // unknown kind keeps 3 and is drawn as an error.
      for (int m = 0; m < 4; ++m) mark = MARKS[m].kind == e.kind ? m : mark;
      if (x == last_x[mark]) continue;  // one line per place on the axis
      last_x[mark] = x;
      out += "<line x1=\"" + fixed(x, 1) + "\" x2=\"" + fixed(x, 1) + "\" y1=\"" +
             std::to_string(top + 2 + 5 * mark) + "\" y2=\"" + std::to_string(top + 6 + 5 * mark) +
             "\" stroke=\"" + MARKS[mark].colour + "\"/>\n";
    }
    const int axis = top + PANEL + 14;
    // Eleven labels, both ends included. A run of 50 seconds gets 0.0, 5.0 and so on up to 50.0; a
    // cut one starts at `from`, so the labels stay in run time.
    for (int k = 0; k <= 10; ++k) {
      const double x = LEFT + plot_w * k / 10.0;
      out += "<text x=\"" + fixed(x, 1) + "\" y=\"" + std::to_string(axis) +
             "\" text-anchor=\"middle\">" + fixed(from + span * k / 10.0, 1) + "</text>\n";
    }
    // Clear of the last tick's label, which is centred on the axis's end.
    out += "<text x=\"" + std::to_string(LEFT + plot_w + 28) + "\" y=\"" + std::to_string(axis) +
           "\" fill=\"#555\">time (s)</text>\n";
    // The marks' key, each word in its mark's colour.
    std::string key = "<text x=\"" + std::to_string(LEFT + plot_w + 8) + "\" y=\"" +
                      std::to_string(top + PANEL - 4) + "\" fill=\"#555\">marks:";
    for (const auto& m : MARKS) {
      key += std::string(" <tspan fill=\"") + m.colour + "\">" + m.name + "</tspan>";
    }
    out += key + "</text>\n";
    y0 += PANEL + TOP + BOTTOM;
  }
  return out + "</svg>\n";
}

}  // namespace sb::sim
