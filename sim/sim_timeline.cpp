/*
 * Turns the described timeline and consumers into resolved steps, then plays them against the
 * kernel on two threads that poll every 2 ms. The calls go in order: timeline_prepare,
 * timeline_start, timeline_stop, timeline_failures. The timeline thread walks the steps, carries
 * the unfinished work (pulses to end, changes to wait for) in local lists, and files each outcome
 * through timeline_record. No lock guards the results, so they are settled only once timeline_stop
 * has joined that thread; the atomic `running` is what ends both loops.
 */
#include "sim/sim_timeline.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"
#include "sim/sim_peers.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;
// The next time of an entry with no occurrence left: no elapsed time reaches it, so the entry
// stays idle without being removed.
constexpr double NEVER = std::numeric_limits<double>::infinity();

std::string number_text(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts from the scheduled time, not the clock, so that late passes do not add up. With at = 0.1,
// every = 0.1 and until = 0.3 the last sum comes out a hair above 0.3; the 1e-9 keeps that
// occurrence, and the following one at 0.4 gives NEVER.
double next_after(const TimelineEntry& e, double done) {
  if (!e.every) return NEVER;
  const double next = done + *e.every;
  return e.until && next > *e.until + 1e-9 ? NEVER : next;
}

// The 0 still owed to a pulse; `at` is in seconds of the run, like the entries' times.
struct PendingRelease {
  double at;
  TagRef tag;
};

// An expect_change entry watching its tag until its deadline.
struct PendingChange {
  // Points into SimTimeline::steps, which must not grow or move while the timeline thread runs.
  const TimelineStep* step;
  double at;
  double value;
  std::string text;
  // The monitor's change count when the watch began: a task that writes the same value again and
  // marks it is noticed by this alone.
  uint32_t changes;
};

// Fills only the output that suits the tag's kind, text for a message tag and a number otherwise;
// false when the kernel refuses the read.
bool read_value(const TimelineStep& step, double* value, std::string* text) {
  return step.message ? mvk_read_text(step.tag, text) == 0 : mvk_read_number(step.tag, value) == 0;
}

std::string within_text(const TimelineEntry& e) {
  return "a change within " + number_text(e.within) + " s";
}

// Met when the tag's value differs from the one at `at`, or a task marked it changed.
bool changed(SimTimeline* t, const PendingChange& p) {
  double value = 0;
  std::string text;
  // A failed read is not taken for a change: the watch goes on to its deadline.
  if (!read_value(*p.step, &value, &text)) return false;
  return (p.step->message ? text != p.text : value != p.value) ||
         liveness_changes(t->liveness, p.step->tag) != p.changes;
}

// Shared by timeline_start, for entries at 0, and by act, for the later ones.
void fail_calls(const TimelineStep& step) {
  const int code = step.entry.fault.number == 0 ? MV_E_INJECTED
                                                : static_cast<int>(step.entry.fault.number);
  mvk_fail_next_for(TASK_NAME, step.entry.target.c_str(),
                    static_cast<int>(step.entry.fault.times), code);
}

// `at` is the occurrence's scheduled time, not the moment of the call. Pulse ends, change
// deadlines and reported times all count from it, so a late pass does not shift them.
void act(SimTimeline* t, const TimelineStep& step, double at,
         std::vector<PendingRelease>* releases, std::vector<PendingChange>* watches) {
  const TimelineEntry& e = step.entry;
  switch (e.action) {
    case TimelineAction::SET:
      if (e.text) {
        mvk_write_text(step.tag, *e.text);
      } else {
        mvk_write_number(step.tag, *e.value);
      }
      break;
    case TimelineAction::PULSE:
      mvk_write_number(step.tag, 1);
      // A pulse of 250 ms scheduled at 3 s is due back at 3.25; run_timeline writes the 0, so this
      // thread does not sleep through other entries.
      releases->push_back({at + e.pulse_ms / 1000.0, step.tag});
      break;
    case TimelineAction::STEP: {
      double value = 0;
      mvk_read_number(step.tag, &value);
      mvk_write_number(step.tag, value + e.by);
      break;
    }
    case TimelineAction::HOLD:
      mvk_write_number(step.tag, 1);
      break;
    case TimelineAction::RELEASE:
      mvk_write_number(step.tag, 0);
      break;
    case TimelineAction::FAULT:
      peer_add_fault(step.peer, peer_fault_of(e.fault));
      break;
    case TimelineAction::CLEAR:
      peer_clear_faults(step.peer);
      break;
    case TimelineAction::EXPECT:
      timeline_record(t, timeline_check(step, at));
      break;
    case TimelineAction::EXPECT_RATE:
      timeline_record(t, timeline_check_rate(t->liveness, step, at));
      break;
    case TimelineAction::EXPECT_CHANGE: {
      // The count is taken before the value, so a change marked between the two still makes the
      // counts differ.
      PendingChange p{&step, at, 0, "", liveness_changes(t->liveness, step.tag)};
      read_value(step, &p.value, &p.text);
      watches->push_back(p);
      break;
    }
    case TimelineAction::FAIL:
      fail_calls(step);
      break;
  }
}

// `seen` is used only for a met watch: one from 2 s that saw its change at 2.35 s reads "changed
// after 0.35 s". An unreached one leaves `actual` empty.
ExpectationResult change_result(const PendingChange& p, bool reached, bool ok, double seen) {
  ExpectationResult r;
  r.line = p.step->entry.lines.line;
  r.at = p.at;
  r.tag = p.step->tag_name;
  r.expected = within_text(p.step->entry);
  r.reached = reached;
  r.ok = ok;
  if (reached) r.actual = ok ? "changed after " + number_text(seen - p.at) + " s" : "no change";
  return r;
}

// Each pass uses one `now` for three stages: pulses due to end, entries due to act, then watches.
// Ending pulses first lets a repeating pulse fall to 0 before its next 1 is written, and a watch
// opened in this pass is looked at in the same pass.
void run_timeline(SimTimeline* t) {
  std::vector<double> next;
  for (const TimelineStep& s : t->steps) {
    // A kernel fault at 0 was already armed by timeline_start and must not be armed twice: with
    // every = 5 its first turn here is at 5, without a repeat it has none.
    next.push_back(s.done_at_start ? next_after(s.entry, s.entry.at) : s.entry.at);
  }
  std::vector<PendingRelease> releases;
  std::vector<PendingChange> watches;
  while (t->running) {
    const double now = seconds_since(t->start);
    for (std::size_t i = 0; i < releases.size();) {
      if (releases[i].at <= now) {
        mvk_write_number(releases[i].tag, 0);
        // The next element slides into slot i, so i stays put.
        releases.erase(releases.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    for (std::size_t i = 0; i < t->steps.size(); ++i) {
      // Catches up after a delay instead of dropping occurrences: an entry every 0.1 s that is
      // found 0.35 s later acts for each time missed. `running` is tested here too, so a stop cuts
      // the catching up short.
      while (next[i] <= now && t->running) {
        act(t, t->steps[i], next[i], &releases, &watches);
        next[i] = next_after(t->steps[i].entry, next[i]);
      }
    }
    for (std::size_t i = 0; i < watches.size();) {
      const PendingChange& p = watches[i];
      // Looked at before the deadline, so a change found on the very pass that passes the deadline
      // still counts as met. `p` refers into `watches`, which is why the result is recorded before
      // the erase below.
      if (changed(t, p)) {
        timeline_record(t, change_result(p, true, true, seconds_since(t->start)));
      } else if (now >= p.at + p.step->entry.within) {
        timeline_record(t, change_result(p, true, false, now));
      } else {
        ++i;
        continue;
      }
      watches.erase(watches.begin() + static_cast<long>(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Watches cut short by the end: not reached.
  for (const PendingChange& p : watches) timeline_record(t, change_result(p, false, false, 0));
  // A pulse cut short by the end still ends at 0.
  for (const PendingRelease& r : releases) mvk_write_number(r.tag, 0);
  // Expectations not reached: listed once each (a repeating one from its next occurrence).
  for (std::size_t i = 0; i < t->steps.size(); ++i) {
    const TimelineAction action = t->steps[i].entry.action;
    // NEVER here means that the entry has had all its occurrences, so there is nothing left to
    // list. An entry at 1 repeating every 10 in a run of 25 s has acted at 1, 11 and 21, and is
    // listed once, at 31.
    if ((action != TimelineAction::EXPECT && action != TimelineAction::EXPECT_RATE &&
         action != TimelineAction::EXPECT_CHANGE) ||
        next[i] == NEVER) {
      continue;
    }
    ExpectationResult r;
    r.line = t->steps[i].entry.lines.line;
    r.at = next[i];
    r.tag = t->steps[i].tag_name;
    if (action == TimelineAction::EXPECT_RATE) {
      // Without a monitor the check only composes the expected text and measures nothing; it
      // replaces the whole of `r`, line and time included.
      r = timeline_check_rate(nullptr, t->steps[i], next[i]);
    } else if (action == TimelineAction::EXPECT_CHANGE) {
      r.expected = within_text(t->steps[i].entry);
    } else {
      r.expected = t->steps[i].entry.text ? "\"" + *t->steps[i].entry.text + "\""
                                          : number_text(*t->steps[i].entry.value);
    }
    r.reached = false;
    timeline_record(t, r);
  }
}

// Each consumer's delay runs from the pass that first saw its tag non-zero; later non-zero values
// do not restart it, while a 0 seen in between does. With after_ms = 200 a tag first seen set at
// 1.000 s is written 0 on the first pass from 1.200 s on; with 0 it is written on the pass that
// sees it.
void run_consumers(SimTimeline* t) {
  std::vector<Clock::time_point> seen(t->consumers.size());
  std::vector<bool> set(t->consumers.size(), false);
  while (t->running) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < t->consumers.size(); ++i) {
      ConsumerState& c = t->consumers[i];
      double value = 0;
      mvk_read_number(c.sync, &value);
      if (value == 0) {
        set[i] = false;
        continue;
      }
      if (!set[i]) {
        set[i] = true;
        seen[i] = now;
      }
      if (now - seen[i] >= std::chrono::milliseconds(c.after_ms)) {
        mvk_write_number(c.sync, 0);
        ++c.releases;
        set[i] = false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

// The first entry that does not resolve ends the work with -1, leaving the steps before it in
// `out`. The caller sets out->liveness beforehand, as it is read here and not cleared. The steps
// keep pointers into *peers, so that vector must not be resized while they are in use.
int timeline_prepare(const AppSimulation& sim, const AppTags& tags, std::vector<Peer>* peers,
                     SimTimeline* out, std::string* error) {
  out->steps.clear();
  out->consumers.clear();
  out->results.clear();
  out->met_unlisted = out->failed_unlisted = 0;
  const std::string& source = tags.description.source;
  auto fail = [&](int line, const std::string& field, const std::string& why) {
    *error = source + ":" + std::to_string(line) + ": " + field + ": " + why;
    return -1;
  };
  for (std::size_t i = 0; i < sim.timeline.size(); ++i) {
    const TimelineEntry& e = sim.timeline[i];
    // The action's name is also its key in the description, except for a fault, whose target
    // stands under "peer".
    const std::string field =
        "timeline[" + std::to_string(i) + "]." +
        (e.action == TimelineAction::FAULT ? "peer" : timeline_action_name(e.action));
    TimelineStep step;
    step.entry = e;
    const bool measured =
        e.action == TimelineAction::EXPECT_RATE || e.action == TimelineAction::EXPECT_CHANGE;
    // Also guards the uses of the monitor below, which dereference it or pass it on.
    if (measured && out->liveness == nullptr) {
      return fail(e.lines.of(timeline_action_name(e.action)), field,
                  "this run keeps no measures of rates and liveness");
    }
    if (e.action == TimelineAction::FAIL) {
      step.tag_name = e.target;
    } else if (e.action == TimelineAction::EXPECT_RATE) {
      step.station = liveness_station(*out->liveness, e.target);
      if (step.station < 0) {
        return fail(e.lines.of("expect_rate"), field,
                    "'" + e.target + "' is no station mailbox of the station tables");
      }
      if (e.window > LIVENESS_RING_S) {
        return fail(e.lines.of("window"), "timeline[" + std::to_string(i) + "].window",
                    "longer than the " + number_text(LIVENESS_RING_S) +
                        " s of measures a run keeps");
      }
      step.tag_name = e.target;
    } else if (e.action == TimelineAction::FAULT || e.action == TimelineAction::CLEAR) {
      TagRef box{};
      if (mvk_find_tag(e.target.c_str(), &box) == 0) {
        for (Peer& p : *peers) {
          // Matched by the kernel's reference, table and index, not by the spelling of the name.
          if (p.config.mailbox.table == box.table && p.config.mailbox.index == box.index) {
            step.peer = &p;
          }
        }
      }
      if (step.peer == nullptr) {
        return fail(e.lines.of(e.action == TimelineAction::FAULT ? "peer" : "clear"), field,
                    "'" + e.target + "' is no described peer's mailbox");
      }
    } else {
      std::string name;
      // A mailbox can resolve by name too, but is refused here: these actions read and write
      // numbers or texts.
      if (!app_tag_element(tags, e.target, 0, &step.tag, &name) ||
          step.tag.table == MAILBOX_TABLE) {
        return fail(e.lines.of(timeline_action_name(e.action)), field,
                    "'" + e.target + "' is no tag of the application");
      }
      step.tag_name = e.target;
      step.message = step.tag.table == TAG_MESSAGE;
      const bool texts = e.text.has_value();
      // act and timeline_check choose between text and number by whether `text` is given, so it
      // must agree with the tag's kind before the run. The error names the key that was given, not
      // the action.
      if ((e.action == TimelineAction::SET || e.action == TimelineAction::EXPECT) &&
          texts != step.message) {
        return fail(e.lines.of(texts ? "text" : "value"), "timeline[" + std::to_string(i) + "]." +
                                                              (texts ? "text" : "value"),
                    step.message ? "'" + e.target + "' is a message tag: give a text"
                                 : "'" + e.target + "' holds numbers: give a value");
      }
      if (step.message && e.action != TimelineAction::SET && e.action != TimelineAction::EXPECT) {
        return fail(e.lines.of(timeline_action_name(e.action)), field,
                    "'" + e.target + "' is a message tag; only set and expect take one");
      }
    }
    // Reached only by an entry that passed its checks, so a refused one asks for no watch.
    if (e.action == TimelineAction::EXPECT_CHANGE) liveness_watch(out->liveness, step.tag);
    out->steps.push_back(step);
  }
  for (std::size_t i = 0; i < sim.consumers.size(); ++i) {
    const ConsumerDescription& d = sim.consumers[i];
    ConsumerState c;
    std::string name;
    // A consumer compares with 0 and writes 0, hence only the two numeric kinds.
    if (!app_tag_element(tags, d.sync, 0, &c.sync, &name) ||
        (c.sync.table != TAG_DIGITAL && c.sync.table != TAG_ANALOG)) {
      return fail(d.lines.of("sync"), "consumers[" + std::to_string(i) + "].sync",
                  "'" + d.sync + "' is no digital or analog tag of the application");
    }
    c.name = d.sync;
    c.after_ms = d.after_ms;
    out->consumers.push_back(c);
  }
  return 0;
}

// The tolerance is inclusive, and at 0 the number must match exactly; texts are compared whole,
// with no trimming. A failed read shows "?" and is never ok, yet counts as reached.
ExpectationResult timeline_check(const TimelineStep& step, double at) {
  ExpectationResult r;
  r.line = step.entry.lines.line;
  r.at = at;
  r.tag = step.tag_name;
  r.reached = true;
  if (step.entry.text) {
    std::string text;
    r.expected = "\"" + *step.entry.text + "\"";
    const bool read = mvk_read_text(step.tag, &text) == 0;
    r.actual = read ? "\"" + text + "\"" : "?";
    r.ok = read && text == *step.entry.text;
    return r;
  }
  double value = 0;
  const bool read = mvk_read_number(step.tag, &value) == 0;
  r.expected = number_text(*step.entry.value);
  if (step.entry.tolerance > 0) r.expected += " +- " + number_text(step.entry.tolerance);
  r.actual = read ? number_text(value) : "?";
  r.ok = read && std::fabs(value - *step.entry.value) <= step.entry.tolerance;
  return r;
}

// Measures from at - window to `at`, by the scheduled time: an entry at 30 with a window of 10
// covers 20 to 30, even when the pass comes late. An absent `low` prints as 0 and an absent `high`
// as nothing, and neither is tested.
ExpectationResult timeline_check_rate(LivenessMonitor* liveness, const TimelineStep& step,
                                      double at) {
  const TimelineEntry& e = step.entry;
  ExpectationResult r;
  r.line = e.lines.line;
  r.at = at;
  r.tag = step.tag_name;
  const bool in_flight = e.measure == RateMeasure::IN_FLIGHT;
  r.expected = std::string(rate_measure_name(e.measure)) + " " +
               (e.low ? number_text(*e.low) : "0") + ".." + (e.high ? number_text(*e.high) : "") +
               (in_flight ? "" : " /s") + " over " + number_text(e.window) + " s";
  if (liveness == nullptr) return r;  // not reached
  r.reached = true;
  const double value = liveness_rate(liveness, step.station, e.measure, at - e.window, at);
  char text[48];
  std::snprintf(text, sizeof text, in_flight ? "%.0f" : "%.1f /s", value);
  r.actual = text;
  // The slack of 1e-9 keeps a rate equal to a bound from failing through rounding.
  r.ok = (!e.low || value >= *e.low - 1e-9) && (!e.high || value <= *e.high + 1e-9);
  return r;
}

void timeline_start(SimTimeline* timeline, Clock::time_point start) {
  // Kernel faults meant for the start are in place before the task makes its first call.
  for (TimelineStep& step : timeline->steps) {
    step.done_at_start = step.entry.action == TimelineAction::FAIL && step.entry.at == 0;
    if (step.done_at_start) fail_calls(step);
  }
  timeline->start = start;
  // Set before the threads exist, as both loops would otherwise end at once; `start` and
  // done_at_start must be in place by now as well.
  timeline->running = true;
  timeline->thread = std::thread(run_timeline, timeline);
  timeline->consumer_thread = std::thread(run_consumers, timeline);
}

// Returns once both threads are out, so pulses are ended and unreached expectations recorded by
// then. The joinable tests let it be called twice, or without a start.
void timeline_stop(SimTimeline* timeline) {
  timeline->running = false;
  if (timeline->thread.joinable()) timeline->thread.join();
  if (timeline->consumer_thread.joinable()) timeline->consumer_thread.join();
}

// An unreached result goes into the list even when it is full, since timeline_failures needs its
// time to compare with the horizon.
void timeline_record(SimTimeline* t, ExpectationResult r) {
  if (t->results.size() < TIMELINE_RESULTS_LISTED || !r.reached) {
    t->results.push_back(std::move(r));
  } else if (r.ok) {
    ++t->met_unlisted;
  } else {
    ++t->failed_unlisted;
  }
}

int timeline_failures(const SimTimeline& timeline, double horizon) {
  int failures = 0;
  for (const ExpectationResult& r : timeline.results) {
    if (r.reached ? !r.ok : r.at < horizon) ++failures;
  }
  const uint64_t total = static_cast<uint64_t>(failures) + timeline.failed_unlisted;
  // The unlisted count has 64 bits, so the sum is capped instead of wrapping to a small or
  // negative number.
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

}  // namespace sb::sim
