/*
 * Turns kernel and peer events into figures for each station: requests, reads, writes, data
 * arrivals, round trips, reads in flight and their peaks. liveness_prepare maps tag references to
 * station indexes, liveness_start then installs the two observers, and liveness_stop removes them
 * and freezes the run time. The observers find the station an event belongs to and count it in
 * rings of tenth-of-a-second buckets, under the monitor's lock. Rings hold only the recent past,
 * so totals and peaks are kept beside them as buckets are passed. The query functions combine
 * both, with the frozen time once the run has ended.
 */
#include "sim/sim_liveness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Positions in a station's buckets and totals. liveness_rate indexes the same buckets with a cast
// RateMeasure, so the two orders must agree.
constexpr int REQUESTS = 0, READS = 1, WRITES = 2, DATA = 3, STATUSES = 4, IN_FLIGHT = 5;
// Values of the low four bits of a message's type word; the observer masks with 0x0F before
// comparing.
constexpr uint16_t QUERY = 0, READ_REQUEST = 2, READ_REPLY = 3, WRITE_REQUEST = 4, RECEIVE = 7,
                   READ_ERROR = 11, RECEIVE_ERROR = 15;

// One map key per tag, the table in the high 16 bits and the index in the low: table 2, index 5
// gives 0x00020005.
uint32_t key(TagRef ref) { return static_cast<uint32_t>(ref.table) << 16 | ref.index; }

// A time before the start counts as 0: bucket_of casts to an unsigned type and needs a value that
// is not negative.
double seconds_of(const LivenessMonitor& m, Clock::time_point t) {
  return std::max(0.0, std::chrono::duration<double>(t - m.start).count());
}

// Seconds of the run now, by the monitor's clock.
double clock_now(const LivenessMonitor& m) {
  // A clock set in the monitor gives run seconds directly, so m.start plays no part then.
  return m.clock ? std::max(0.0, m.clock()) : seconds_of(m, Clock::now());
}

// Rounds down: 0.25 s falls in bucket 2.
std::size_t bucket_of(double seconds) {
  return static_cast<std::size_t>(seconds / LIVENESS_BUCKET_S);
}

constexpr std::size_t RING = LIVENESS_RING_BUCKETS;
constexpr std::size_t SECOND = 10;  // buckets in one second
static_assert(RING > 2 * SECOND, "the ring holds the seconds the peaks look back on");

// The sum of the second (ten buckets) that ends with bucket `last`, within the ring.
uint64_t second_ending(const BucketRing& r, std::size_t last) {
  uint64_t sum = 0;
  // Early in the run the sum starts at bucket 0 instead of wrapping below it: last = 3 sums 0 to
  // 3, last = 25 sums 16 to 25.
  for (std::size_t i = last + 1 - std::min(last + 1, SECOND); i <= last; ++i) {
    sum += r.slots[i % RING];
  }
  return sum;
}

// Stores the value of bucket r->newest, which the caller has already moved on. While the ring
// grows, its size equals that bucket number, so push_back lands on the right slot; once full, the
// oldest bucket is overwritten. Growth is capped at RING so that the vector's own doubling does
// not reserve more.
void ring_append(BucketRing* r, uint32_t fill) {
  std::vector<uint32_t>& s = r->slots;
  if (s.size() < RING) {
    if (s.size() == s.capacity()) s.reserve(std::min(RING, std::max<std::size_t>(64, 2 * s.size())));
    s.push_back(fill);
  } else {
    s[r->newest % RING] = fill;
  }
}

// Moves the ring on to `bucket`; the buckets passed hold `fill`. Each second that ends before
// the new newest bucket is final, and counts for the run's peak before its buckets leave.
void ring_advance(BucketRing* r, std::size_t bucket, uint32_t fill) {
  // The ring begins at bucket 0 even if the first event comes later, so the quiet time before it
  // is filled in as well.
  if (r->slots.empty()) {
    r->newest = 0;
    ring_append(r, fill);
  }
  if (bucket <= r->newest) return;
  auto step = [&] {
    // The peak is taken before newest moves, when the second ending there has received its last
    // count.
    r->peak = std::max(r->peak, second_ending(*r, r->newest));
    ++r->newest;
    ring_append(r, fill);
  };
  // Beyond this gap, newest + SECOND is still below bucket - RING after the ten steps, so the jump
  // below only goes forward.
  if (bucket - r->newest > RING + SECOND) {
    // A long silence: the seconds after the last event are final after ten steps; the rest of
    // the gap holds `fill` only, and the ring is that throughout.
    for (std::size_t k = 0; k < SECOND; ++k) step();
    // A ring still growing must get its full length here: after the jump, newest no longer matches
    // the size, and slots are found by remainder alone.
    r->slots.resize(RING);
    std::fill(r->slots.begin(), r->slots.end(), fill);
    r->peak = std::max(r->peak, static_cast<uint64_t>(fill) * SECOND);
    r->newest = bucket - RING;
  }
  while (r->newest < bucket) step();
}

// The reference holds only until the ring next grows, since growing can move the slots. An older
// bucket is written in place and must still be within the ring's span.
uint32_t& slot(BucketRing* r, std::size_t bucket, uint32_t fill = 0) {
  ring_advance(r, bucket, fill);
  return r->slots[bucket % RING];
}

// The bucket's value: within the ring as held, after the newest `later` (what is in flight
// now; nothing counted yet). Buckets before the ring's span are never asked for.
uint32_t held(const BucketRing& r, std::size_t bucket, uint32_t later) {
  if (r.slots.empty() || bucket > r.newest) return later;
  return r.slots[bucket % RING];
}

// The first bucket of the ring's span at `now_s`: windows reach back no further.
std::size_t ring_first(double now_s) {
  const std::size_t now = bucket_of(now_s);
  // Counted from now, not from the ring's newest bucket. The newest may lag behind now, and then
  // this bucket is still one the ring holds.
  return now + 1 >= RING ? now + 1 - RING : 0;
}

// The totals are counted apart from the buckets because a bucket's count is lost once the ring
// overwrites it.
void count(LivenessStationState* s, int measure, std::size_t bucket) {
  ++slot(&s->buckets[measure], bucket);
  ++s->buckets[measure].total;
  ++s->totals[measure];
}

// The bucket's most reads in flight; buckets passed without an event held what was in flight.
uint32_t& in_flight_slot(LivenessStationState* s, std::size_t bucket) {
  return slot(&s->buckets[IN_FLIGHT], bucket, s->in_flight);
}

// A request the station's next completion answers (the first since the last one).
void request_started(LivenessStationState* s, double now) {
  // Further requests before the completion do not restart the measurement, so a round trip runs
  // from the oldest unanswered request.
  if (s->request_s < 0) s->request_s = now;
}

void read_sent(LivenessStationState* s, std::size_t bucket) {
  count(s, REQUESTS, bucket);
  count(s, READS, bucket);
  // Taken before the number rises, so that passed buckets get the old level. With one read in
  // flight since bucket 5 and a second sent in bucket 9, buckets 6 to 8 hold 1 and bucket 9 holds
  // 2.
  uint32_t& most = in_flight_slot(s, bucket);
  ++s->in_flight;
  s->most_in_flight = std::max(s->most_in_flight, s->in_flight);
  most = std::max(most, s->in_flight);
}

void read_answered(LivenessStationState* s, std::size_t bucket) {
  // Touched before the number falls: this bucket keeps the higher level, and the lower one shows
  // from the next bucket on.
  in_flight_slot(s, bucket);
  // A reply with no read counted must not wrap the unsigned number.
  if (s->in_flight > 0) --s->in_flight;
}

// The station a message taken by the task belongs to: by its sender's own references, or by
// the station's mailbox.
int station_of_reply(const LivenessMonitor& m, const MailboxEnvelope& e) {
  for (const LivenessPeer& p : m.peers) {
    if (p.task_id != e.sender || !p.has_reference) continue;
    // The offset from the peer's reference picks the station: with the reference at index 10 and
    // three stations, index 11 names stations[1]. That entry is -1 if the station is not
    // monitored.
    if (e.mailbox.table == p.reference.table && e.mailbox.index >= p.reference.index &&
        static_cast<std::size_t>(e.mailbox.index - p.reference.index) < p.stations.size()) {
      return p.stations[e.mailbox.index - p.reference.index];
    }
    return -1;  // a reference of that peer's that names none of its stations
  }
  const auto it = m.mailbox_owner.find(key(e.mailbox));
  return it == m.mailbox_owner.end() ? -1 : it->second;
}

}  // namespace

// Called for kernel events of any task. Watched tags count whoever writes them; after that, the
// task's own events and those of others take separate paths. Events after the end are ignored,
// which keeps the final figures still.
void liveness_observe_kernel(const MvkEvent& e, void* context) {
  auto* m = static_cast<LivenessMonitor*>(context);
  std::lock_guard<std::mutex> guard(m->lock);
  if (m->ended_s >= 0) return;
  const bool by_task = std::strcmp(e.task, TASK_NAME) == 0;
  if (e.kind == MvkEventKind::WRITE && e.changed) {
    const auto watched = m->changes.find(key(e.ref));
    if (watched != m->changes.end()) ++watched->second;
  }
  const double now = clock_now(*m);
  if (!by_task) {
    // A peer's RECEIVE starts a round trip of the station it names, as a request would.
    if (e.kind != MvkEventKind::PUT || e.envelope == nullptr) return;
    const uint16_t type = e.envelope->type_word & 0x0F;
    if (type != RECEIVE && type != RECEIVE_ERROR) return;
    const int station = station_of_reply(*m, *e.envelope);
    if (station >= 0) request_started(&m->stations[static_cast<std::size_t>(station)], now);
    return;
  }
  const std::size_t bucket = bucket_of(now);
  switch (e.kind) {
    case MvkEventKind::PUT: {
      const uint16_t type = e.envelope->type_word & 0x0F;
      if (type != QUERY && type != READ_REQUEST && type != WRITE_REQUEST) return;
      const auto it = m->mailbox_owner.find(key(e.envelope->mailbox));
      if (it == m->mailbox_owner.end()) return;
      LivenessStationState& s = m->stations[static_cast<std::size_t>(it->second)];
      // A query counts as a request but starts no round trip.
      if (type != QUERY) request_started(&s, now);
      if (type == READ_REQUEST) {
        read_sent(&s, bucket);
      } else {
        count(&s, REQUESTS, bucket);
        if (type == WRITE_REQUEST) count(&s, WRITES, bucket);
      }
      return;
    }
    case MvkEventKind::TAKE: {
      const uint16_t type = e.envelope->type_word & 0x0F;
      // An error reply ends a read just as a good one does. A reply carrying PEER_COPY_MARK is
      // passed over and leaves the number in flight alone.
      if ((type != READ_REPLY && type != READ_ERROR) || e.envelope->reserved_b == PEER_COPY_MARK) {
        return;
      }
      const int station = station_of_reply(*m, *e.envelope);
      if (station >= 0) read_answered(&m->stations[static_cast<std::size_t>(station)], bucket);
      return;
    }
    case MvkEventKind::WRITE: {
      if (e.ref.table == MAILBOX_TABLE) {  // a read signal to a peer on the own node
        const auto it = m->mailbox_owner.find(key(e.ref));
        if (it == m->mailbox_owner.end()) return;
        LivenessStationState& s = m->stations[static_cast<std::size_t>(it->second)];
        request_started(&s, now);
        // Two signals before the peer takes up the first count as two requests and two reads, but
        // as one read in flight. liveness_observe_peer clears the flag.
        if (s.signal_pending) {  // merges with the one the peer has not taken up
          count(&s, REQUESTS, bucket);
          count(&s, READS, bucket);
        } else {
          read_sent(&s, bucket);
          s.signal_pending = true;
        }
        return;
      }
      // Write events that share a call number count as one post.
      if (m->has_message && e.ref == m->message_tag && e.call != m->post_call) {
        m->post_call = e.call;
        ++slot(&m->posts, bucket);
        ++m->posts.total;
      }
      if (const auto it = m->item_owner.find(key(e.ref)); it != m->item_owner.end()) {
        for (int i : it->second) {
          LivenessStationState& s = m->stations[static_cast<std::size_t>(i)];
          // A call that stores several of the station's items is one arrival of data, not one per
          // item.
          if (s.data_call == e.call) continue;
          s.data_call = e.call;
          count(&s, DATA, bucket);
          s.longest_gap_s = std::max(s.longest_gap_s, now - s.last_data_s);
          s.last_data_s = now;
        }
      }
      if (const auto it = m->status_owner.find(key(e.ref)); it != m->status_owner.end()) {
        for (int i : it->second) {
          LivenessStationState& s = m->stations[static_cast<std::size_t>(i)];
          if (s.status_call == e.call) continue;
          s.status_call = e.call;
          count(&s, STATUSES, bucket);
        }
      }
      if (const auto it = m->completion_owner.find(key(e.ref)); it != m->completion_owner.end()) {
        for (int i : it->second) {
          LivenessStationState& s = m->stations[static_cast<std::size_t>(i)];
          // A completion counts only while a request is open. One sent at 2.0 s and completed at
          // 2.25 s gives 250 ms; request_s then goes back to -1 for the next.
          if (s.completion_call == e.call || s.request_s < 0) continue;
          s.completion_call = e.call;
          s.rtt_last_ms = (now - s.request_s) * 1000;
          s.rtt_total_ms += s.rtt_last_ms;
          ++s.rtt_count;
          s.request_s = -1;
        }
      }
      return;
    }
  }
}

// Completes what the kernel observer began for read signals: SIGNAL lets the next signal count as
// a new read in flight, and any other event lowers the number in flight, as a taken reply does.
void liveness_observe_peer(PeerEvent event, TagRef station, void* context) {
  auto* m = static_cast<LivenessMonitor*>(context);
  std::lock_guard<std::mutex> guard(m->lock);
  if (m->ended_s >= 0) return;
  const auto it = m->mailbox_owner.find(key(station));
  if (it == m->mailbox_owner.end()) return;
  LivenessStationState& s = m->stations[static_cast<std::size_t>(it->second)];
  if (event == PeerEvent::SIGNAL) {
    s.signal_pending = false;
  } else {
    read_answered(&s, bucket_of(clock_now(*m)));
  }
}

namespace {

// The caller must hold the lock, since ended_s changes under it.
double now_locked(const LivenessMonitor& m) { return m.ended_s >= 0 ? m.ended_s : clock_now(m); }

// The most in any one second (ten buckets in a row) of the run, per second: the seconds that
// ended before the newest bucket, and the one that ends with it (later ones hold less).
double peak_per_second(const BucketRing& r) {
  if (r.slots.empty()) return 0;
  return static_cast<double>(std::max(r.peak, second_ending(r, r.newest)));
}

}  // namespace

// Must run before liveness_start, because the observers find stations only through these maps. A
// station's index is its position in `stations`, and the query functions take that index.
void liveness_prepare(const std::vector<LivenessStationSpec>& stations,
                      const std::vector<Peer>& peers, const TagRef* message_tag,
                      LivenessMonitor* m) {
  std::lock_guard<std::mutex> guard(m->lock);
  m->stations.clear();
  m->peers.clear();
  m->item_owner.clear();
  m->status_owner.clear();
  m->completion_owner.clear();
  m->mailbox_owner.clear();
  m->changes.clear();
  m->posts = BucketRing{};
  m->post_call = 0;
  m->ended_s = -1;
  m->has_message = message_tag != nullptr;
  if (message_tag != nullptr) m->message_tag = *message_tag;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const LivenessStationSpec& shape = stations[i];
    LivenessStationState s;
    s.name = shape.name;
    s.mailbox = shape.mailbox;
    m->stations.push_back(s);
    const int index = static_cast<int>(i);
    // If two stations share a mailbox, the first keeps it. Status, completion and item tags
    // instead list each station that uses them.
    m->mailbox_owner.emplace(key(shape.mailbox), index);
    if (shape.has_status) m->status_owner[key(shape.status)].push_back(index);
    for (TagRef tag : shape.completions) {
      std::vector<int>& owners = m->completion_owner[key(tag)];
      if (std::find(owners.begin(), owners.end(), index) == owners.end()) owners.push_back(index);
    }
    for (TagRef item : shape.items) {
      std::vector<int>& owners = m->item_owner[key(item)];
      if (std::find(owners.begin(), owners.end(), index) == owners.end()) owners.push_back(index);
    }
  }
  for (const Peer& p : peers) {
    LivenessPeer lp;
    lp.task_id = p.task_id;
    lp.has_reference = p.config.has_reference;
    lp.reference = p.config.reference;
    for (TagRef station : p.config.stations) {
      const auto it = m->mailbox_owner.find(key(station));
      // An unknown station still takes its place as -1, because station_of_reply finds stations by
      // position.
      lp.stations.push_back(it == m->mailbox_owner.end() ? -1 : it->second);
    }
    m->peers.push_back(lp);
  }
}

// Call after liveness_prepare, which clears the watched tags. Watching a tag twice keeps its
// count.
void liveness_watch(LivenessMonitor* m, TagRef tag) {
  std::lock_guard<std::mutex> guard(m->lock);
  m->changes.emplace(key(tag), 0);
}

void liveness_start(LivenessMonitor* m, Clock::time_point start) {
  {
    // The start time is set before the observers can see an event, and the lock is let go first
    // because they take it themselves.
    std::lock_guard<std::mutex> guard(m->lock);
    m->start = start;
    m->ended_s = -1;
  }
  mvk_set_observer(liveness_observe_kernel, m);
  peer_set_observer(liveness_observe_peer, m);
}

void liveness_stop(LivenessMonitor* m) {
  // Observers go first, then the time is frozen. A callback still waiting for the lock finds
  // ended_s set and does nothing. A second stop keeps the first end time.
  mvk_set_observer(nullptr, nullptr);
  peer_set_observer(nullptr, nullptr);
  std::lock_guard<std::mutex> guard(m->lock);
  if (m->ended_s < 0) m->ended_s = clock_now(*m);
}

// The query functions use the index unchecked, so a result of -1 must not be passed on to them.
int liveness_station(const LivenessMonitor& m, const std::string& name) {
  for (std::size_t i = 0; i < m.stations.size(); ++i) {
    if (m.stations[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

double liveness_rate(LivenessMonitor* m, int station, RateMeasure measure, double from_s,
                     double to_s) {
  std::lock_guard<std::mutex> guard(m->lock);
  const LivenessStationState& s = m->stations[static_cast<std::size_t>(station)];
  const BucketRing& b = s.buckets[static_cast<int>(measure)];
  // The small addition makes up for rounding: 0.3 / 0.1 comes out just under 3 and would be cut to
  // bucket 2.
  const std::size_t first =
      std::max(bucket_of(std::max(0.0, from_s) + 1e-9), ring_first(now_locked(*m)));
  const std::size_t end = bucket_of(to_s + 1e-9);
  if (measure == RateMeasure::IN_FLIGHT) {
    // Buckets after the last event hold what is in flight now.
    uint32_t most = 0;
    // For this measure the result is the highest level in the window, not a rate.
    for (std::size_t i = first; i < end; ++i) most = std::max(most, held(b, i, s.in_flight));
    return most;
  }
  uint64_t sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += held(b, i, 0);
  // The span covers only the buckets summed, so a window cut at the ring's start is not diluted.
  // Three reads from 1.0 to 1.5 s give 6 per second; an empty window gives 0.
  const double span = static_cast<double>(end - std::min(first, end)) * LIVENESS_BUCKET_S;
  return span > 0 ? static_cast<double>(sum) / span : 0;
}

LivenessRtt liveness_rtt(LivenessMonitor* m, int station) {
  std::lock_guard<std::mutex> guard(m->lock);
  const LivenessStationState& s = m->stations[static_cast<std::size_t>(station)];
  return LivenessRtt{s.rtt_last_ms, s.rtt_total_ms, s.rtt_count};
}

uint32_t liveness_changes(LivenessMonitor* m, TagRef tag) {
  std::lock_guard<std::mutex> guard(m->lock);
  const auto it = m->changes.find(key(tag));
  // A tag that was never watched reads as 0, the same as one that did not change.
  return it == m->changes.end() ? 0 : it->second;
}

double liveness_now(LivenessMonitor* m) {
  std::lock_guard<std::mutex> guard(m->lock);
  return now_locked(*m);
}

// Figures for the whole run, however long, since they rest on totals and peaks and not on the
// ring's window.
StationLiveness liveness_figures(LivenessMonitor* m, int station) {
  std::lock_guard<std::mutex> guard(m->lock);
  const LivenessStationState& s = m->stations[static_cast<std::size_t>(station)];
  const double now = now_locked(*m);
  StationLiveness f;
  f.requests = s.totals[REQUESTS];
  f.reads = s.totals[READS];
  f.writes = s.totals[WRITES];
  f.data = s.totals[DATA];
  f.statuses = s.totals[STATUSES];
  f.requests_per_s = now > 0 ? f.requests / now : 0;
  f.peak_requests_per_s = peak_per_second(s.buckets[REQUESTS]);
  f.peak_statuses_per_s = peak_per_second(s.buckets[STATUSES]);
  f.most_reads_in_flight = s.most_in_flight;
  // The silence still going on counts too: with the last data at 4 s and now at 10 s, the result
  // is at least 6.
  f.longest_without_data_s = std::max(s.longest_gap_s, now - s.last_data_s);
  return f;
}

TaskLiveness liveness_task_figures(LivenessMonitor* m) {
  std::lock_guard<std::mutex> guard(m->lock);
  const double now = now_locked(*m);
  TaskLiveness f;
  f.posts = static_cast<uint32_t>(m->posts.total);
  f.posts_per_s = now > 0 ? f.posts / now : 0;
  f.peak_posts_per_s = peak_per_second(m->posts);
  return f;
}

// Counts reserved capacity, not slots in use. It takes no lock, so it must not run while the
// observers can still grow a ring.
std::size_t liveness_bucket_bytes(const LivenessMonitor& m) {
  std::size_t bytes = m.posts.slots.capacity() * sizeof(uint32_t);
  for (const LivenessStationState& s : m.stations) {
    for (const BucketRing& r : s.buckets) bytes += r.slots.capacity() * sizeof(uint32_t);
  }
  return bytes;
}

}  // namespace sb::sim
