/*
 * Runs the bridge as one kernel-side thread and one worker thread per device, joined by two queues
 * under a single lock. A message from a mailbox becomes a Job in its device's queue; the worker
 * turns it into a Result, which the kernel-side thread takes over and writes to the reply mailbox.
 * Queries skip the workers and go straight to the outgoing list. Workers also scan blocks on a
 * timer and produce results for every station that has queried the block. Device calls run with
 * the lock released, so a slow device does not stop the others.
 */
#include "modbus/bridge.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb::modbus {
namespace {

using Clock = std::chrono::steady_clock;

// `block` is an index into ModbusConfig::blocks. A read leaves `data` empty, since its reply
// covers the whole block whatever the request said.
struct Job {
  uint16_t type = MSG_READ_REQUEST;
  std::size_t block = 0;
  TagRef station{};
  uint16_t request_node = 0;
  std::vector<unsigned char> data;  // a write's data block as it came
};

// `data` is the finished data block, header included; send_outgoing adds just the envelope.
struct Result {
  uint16_t type = 0;
  std::size_t block = 0;
  TagRef station{};  // unused when to_stations
  bool to_stations = false;  // RECEIVE, RECEIVE_ERROR: every station of the block
  uint16_t request_node = 0;
  std::vector<unsigned char> data;
};

// Used only by the worker of the block's device once the threads run, so it needs no lock. `last`
// means something only while has_last is set, and last_error 0 means that the latest scan
// succeeded or none has run.
struct ScanState {
  std::size_t block = 0;
  Clock::time_point due{};
  std::vector<unsigned char> last;
  bool has_last = false;
  uint16_t last_error = 0;
};

// `jobs` is guarded by Shared::lock, and `wake` is waited on with that same mutex. `link` belongs
// to the worker's thread from its start until it has closed the device, so device calls can use it
// without the lock.
struct Worker {
  DeviceLink link;
  std::deque<Job> jobs;
  std::vector<ScanState> scans;
  std::condition_variable wake;
  std::thread thread;
};

// What the workers and the kernel task share, under `lock`.
struct Shared {
  const ModbusConfig* config = nullptr;
  std::mutex lock;
  std::condition_variable results_ready;
  std::deque<Result> results;
  bool stopping = false;
  // Held by pointer because a Worker contains a condition variable and cannot be moved when the
  // vector grows.
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<DeviceStats> device_stats;
  std::vector<BlockStats> block_stats;
  // A vector<bool> packs neighbouring flags into the same storage, so even the flags of different
  // blocks may be touched only under the lock.
  std::vector<bool> resend;  // per block: send the next scan whatever it holds
};

// The caller holds the lock. last_error keeps the number of the latest failure and is not cleared
// by a later success.
void count_outcome(Shared& s, std::size_t block, uint16_t type, int error) {
  BlockStats& b = s.block_stats[block];
  if (error != 0) {
    ++b.errors;
    b.last_error = static_cast<uint16_t>(error);
    return;
  }
  if (type == MSG_READ_REPLY) ++b.reads;
  if (type == MSG_WRITE_REPLY) ++b.writes;
  if (type == MSG_RECEIVE) ++b.receives;
}

// The error reply of the job's kind, for a request that never reached the device.
Result unanswered(Shared& s, const Job& job, uint16_t error) {
  const ModbusBlock& block = s.config->blocks[job.block];
  Result r;
  r.block = job.block;
  r.station = job.station;
  r.request_node = job.request_node;
  const bool read = job.type == MSG_READ_REQUEST;
  // A failed write names the address its own request gave, in header bytes 4 and 5; a failed read
  // names the start of the block.
  const uint16_t start =
      read ? block.start : job.data.size() >= HEADER_BYTES ? get_le16(job.data.data() + 4) : 0;
  r.type = read ? MSG_READ_ERROR : MSG_WRITE_ERROR;
  r.data = error_data(block, start, error);
  // Takes the lock itself, and a std::mutex cannot be locked twice by one thread, so the caller
  // must have released it.
  std::lock_guard<std::mutex> guard(s.lock);
  count_outcome(s, job.block, r.type, error);
  return r;
}

// Carries out one request on the device and builds its reply. It must be entered without the lock,
// which it takes only to count the outcome, after the device call is over.
Result answer(Shared& s, DeviceLink* link, const Job& job) {
  const ModbusBlock& block = s.config->blocks[job.block];
  Result r;
  r.block = job.block;
  r.station = job.station;
  r.request_node = job.request_node;
  int error = 0;
  if (job.type == MSG_READ_REQUEST) {
    std::vector<unsigned char> payload;
    error = device_read(link, block, &payload);
    r.type = error == 0 ? MSG_READ_REPLY : MSG_READ_ERROR;
    r.data = error == 0 ? block_data(block, payload)
                        : error_data(block, block.start, static_cast<uint16_t>(error));
  } else {
    WritePlan plan;
    error = plan_write(block, job.data.data(), job.data.size(), &plan);
    // The device is touched only when the plan was accepted. Both calls report 0 for success, so
    // one number covers a refused request and a failed write alike.
    if (error == 0) error = device_write(link, block, plan);
    // Start and count are echoed from the request and not from the plan, because a refused request
    // needs its start in the error reply too.
    const uint16_t start = job.data.size() >= HEADER_BYTES ? get_le16(job.data.data() + 4) : 0;
    const uint16_t count = job.data.size() >= HEADER_BYTES ? get_le16(job.data.data() + 2) : 0;
    r.type = error == 0 ? MSG_WRITE_REPLY : MSG_WRITE_ERROR;
    r.data = error == 0 ? write_reply_data(block, start, count)
                        : error_data(block, start, static_cast<uint16_t>(error));
  }
  std::lock_guard<std::mutex> guard(s.lock);
  count_outcome(s, job.block, r.type, error);
  return r;
}

// One scan of a RECEIVE block: a Result when something is to be sent.
bool scan(Shared& s, DeviceLink* link, ScanState* state, Result* out) {
  const ModbusBlock& block = s.config->blocks[state->block];
  std::vector<unsigned char> payload;
  const int error = device_read(link, block, &payload);
  std::lock_guard<std::mutex> guard(s.lock);
  // The flag is taken after the read, so a query that arrives while the device is answering is
  // served by this scan. It is used up by a failed scan as well, which then reports its error even
  // if the number is not new.
  const bool resend = s.resend[state->block];
  s.resend[state->block] = false;
  out->block = state->block;
  out->to_stations = true;
  if (error == 0) {
    // Forgetting the error makes the same number news again after a recovery: 120, 120, good, 120
    // sends the error, nothing, the data, then the error.
    state->last_error = 0;
    if (state->has_last && payload == state->last && !resend) return false;
    state->last = payload;
    state->has_last = true;
    out->type = MSG_RECEIVE;
    out->data = block_data(block, payload);
    count_outcome(s, state->block, MSG_RECEIVE, 0);
    return true;
  }
  state->has_last = false;  // the data after the error goes out whatever it holds
  // A repeated error leaves before the counting, as unchanged data does above, so the scan
  // counters show what was sent and not how often the device was read.
  if (error == state->last_error && !resend) return false;
  state->last_error = static_cast<uint16_t>(error);
  out->type = MSG_RECEIVE_ERROR;
  out->data = error_data(block, block.start, static_cast<uint16_t>(error));
  count_outcome(s, state->block, MSG_RECEIVE_ERROR, error);
  return true;
}

// The loop holds the lock whenever it looks at the queue or decides what to do, and releases it
// around each device call and while waiting. Each wake-up, even a spurious one, just starts the
// decision again from the top.
void work(Shared& s, std::size_t index) {
  Worker& w = *s.workers[index];
  std::unique_lock<std::mutex> guard(s.lock);
  bool scanned_last = false;
  while (!s.stopping) {
    // Finds the scan that is due earliest; the pointer stays valid because the list of scans does
    // not change once the threads run.
    ScanState* due = nullptr;
    for (ScanState& scan_state : w.scans) {
      if (due == nullptr || scan_state.due < due->due) due = &scan_state;
    }
    const auto now = Clock::now();
    if (device_waiting(w.link, now)) {
      // Until the next attempt every request is answered at once with the failure that began
      // the wait (a timeout, no connection), the device left alone: a request held for it
      // would leave its station waiting with no status, and the attempts would go to the
      // scans. Scans wait; a stop ends the wait.
      if (!w.jobs.empty()) {
        Job job = std::move(w.jobs.front());
        w.jobs.pop_front();
        const uint16_t error =
            w.link.stats.last_error != 0 ? w.link.stats.last_error : ERROR_NO_CONNECTION;
        guard.unlock();
        Result result = unanswered(s, job, error);
        guard.lock();
        s.results.push_back(std::move(result));
        s.results_ready.notify_one();
        continue;
      }
      // A new job or a stop also ends this wait through `wake`; without the notification a request
      // would sit here until the next attempt.
      w.wake.wait_until(guard, w.link.next_attempt);
      continue;
    }
    // A scan when one is due, but never two in a row while requests wait: a scan period
    // shorter than the device's answer would otherwise hold every request for ever.
    const bool scan_due = due != nullptr && due->due <= now;
    if (scan_due && (w.jobs.empty() || !scanned_last)) {
      scanned_last = true;
      // The next time counts from the planned one, so small delays do not add up, but missed
      // periods are not made up for. With a period of 100 ms and a scan due at 0, starting at 30
      // plans 100, while starting at 250 plans 250 and not 100.
      due->due = std::max(due->due + std::chrono::milliseconds(
                                         s.config->blocks[due->block].scan_ms),
                          now);
      guard.unlock();
      Result result;
      const bool send = scan(s, &w.link, due, &result);
      guard.lock();
      if (send) s.results.push_back(std::move(result));
    } else if (!w.jobs.empty()) {
      scanned_last = false;
      // The job leaves the queue before the device is asked, so JOB_QUEUE_MAX limits the requests
      // waiting and does not include the one being worked on.
      Job job = std::move(w.jobs.front());
      w.jobs.pop_front();
      guard.unlock();
      Result result = answer(s, &w.link, job);
      guard.lock();
      s.results.push_back(std::move(result));
    } else {
      if (due != nullptr) {
        w.wake.wait_until(guard, due->due);
      } else {
        w.wake.wait(guard);
      }
      continue;
    }
    // Publishes a copy under the lock, so that a status report can be made without looking into
    // the link while the worker uses it.
    s.device_stats[index] = w.link.stats;
    s.results_ready.notify_one();
  }
  // Closing happens without the lock so that it holds up nobody else; the statistics are copied
  // once more afterwards to include whatever closing changed.
  guard.unlock();
  device_close(&w.link);
  guard.lock();
  s.device_stats[index] = w.link.stats;
}

// The kernel task's side: mailboxes in, replies out.
struct Task {
  // Touched only by the thread that runs bridge_run, so apart from what `shared` points to,
  // nothing here needs the lock.
  const ModbusConfig* config = nullptr;
  Shared* shared = nullptr;
  int16_t id = -1;
  std::vector<std::vector<TagRef>> stations;  // per block, as their queries named them
  std::vector<TagRef> watched;                // every station, for forced-write reads
  // Runs parallel to `watched`: entry i is the block of station i. Both must grow together, as
  // learn_station does.
  std::vector<std::size_t> watched_block;
  std::deque<Result> outgoing;
  BridgeStatus counters;
  // Reused for each message, so whatever must outlive the call to take() has to be copied out of
  // it.
  std::vector<unsigned char> buffer = std::vector<unsigned char>(MESSAGE_MAX);
};

// Remembers a station once per block. Beyond STATIONS_PER_BLOCK_MAX a new one is not recorded: its
// query is still answered, but it gets no RECEIVE data and its mailbox tag is not watched for this
// block.
void learn_station(Task& t, std::size_t block, TagRef station) {
  std::vector<TagRef>& list = t.stations[block];
  if (std::find(list.begin(), list.end(), station) != list.end()) return;
  if (list.size() >= STATIONS_PER_BLOCK_MAX) return;
  list.push_back(station);
  t.watched.push_back(station);
  t.watched_block.push_back(block);
}

void queue_job(Task& t, Job job) {
  Shared& s = *t.shared;
  std::lock_guard<std::mutex> guard(s.lock);
  Worker& w = *s.workers[t.config->blocks[job.block].device];
  w.jobs.push_back(std::move(job));
  w.wake.notify_one();
}

// A yes remains true after the lock is released, because workers only take jobs out and the
// calling thread is the one that adds them.
bool device_has_room(Task& t, std::size_t block) {
  Shared& s = *t.shared;
  std::lock_guard<std::mutex> guard(s.lock);
  return s.workers[t.config->blocks[block].device]->jobs.size() < JOB_QUEUE_MAX;
}

// One message taken from block `b`'s mailbox.
void take(Task& t, std::size_t b, const MailboxEnvelope& e, std::size_t length) {
  unsigned char* data = t.buffer.data();
  length = std::min<std::size_t>(length, t.buffer.size());
  if (length < HEADER_BYTES) {
    ++t.counters.dropped;
    return;
  }
  // A header sent in the other byte order says so in the type word.
  if ((e.type_word & 0x0040) != 0 && (data[0] & 0x0F) >= 3) {
    // Turns round the four header words and leaves the payload as it came: bytes 00 0A become 0A
    // 00, which get_le16 reads as 10.
    for (std::size_t i = 0; i < HEADER_BYTES; i += 2) std::swap(data[i], data[i + 1]);
  }
  const ModbusBlock& block = t.config->blocks[b];
  switch (e.type_word & 0x0F) {
    case MSG_QUERY: {
      // The sender's count is cut to the bytes that came: a count of 40 in a 12-byte message gives
      // 4. The subtraction cannot wrap, since shorter messages than the header were dropped above.
      const std::size_t name = std::min<std::size_t>(get_le16(data + 2), length - HEADER_BYTES);
      learn_station(t, b, e.mailbox);
      Result r;
      r.type = MSG_QUERY_REPLY;
      r.block = b;
      r.station = e.mailbox;
      r.request_node = e.request_node;
      r.data = query_reply_data(block, data + HEADER_BYTES, name);
      t.outgoing.push_back(std::move(r));
      std::lock_guard<std::mutex> guard(t.shared->lock);
      ++t.shared->block_stats[b].queries;
      t.shared->block_stats[b].stations = static_cast<uint32_t>(t.stations[b].size());
      // Set after the station was learned, so the scan that uses up the flag produces a result
      // that reaches the new station too.
      t.shared->resend[b] = true;
      return;
    }
    case MSG_READ_REQUEST:
    case MSG_WRITE_REQUEST: {
      Job job;
      job.type = e.type_word & 0x0F;
      job.block = b;
      job.station = e.mailbox;
      job.request_node = e.request_node;
      // The bytes must be copied, as the worker decodes them later, when the buffer may already
      // hold another message.
      if (job.type == MSG_WRITE_REQUEST) job.data.assign(data, data + length);
      queue_job(t, std::move(job));
      return;
    }
    default:
      ++t.counters.dropped;
      return;
  }
}

void take_mailboxes(Task& t) {
  for (std::size_t b = 0; b < t.config->blocks.size(); ++b) {
    const TagRef mailbox = t.config->blocks[b].mailbox;
    // Both limits are checked again before each message, because the one just taken may have
    // filled a queue. A busy device ends the loop for this block only, and blocks on other devices
    // are still served in the same pass.
    while (t.outgoing.size() < OUTGOING_MAX && device_has_room(t, b)) {
      uint32_t waiting = 0;
      if (MV_COUNT_MBX(t.id, mailbox, &waiting) != 0) {
        ++t.counters.kernel_failures;
        break;
      }
      // An empty mailbox ends the loop before a read is tried, so it does not count as a kernel
      // failure.
      if (waiting == 0) break;
      MailboxEnvelope e{};
      e.data = t.buffer.data();
      e.capacity = static_cast<uint16_t>(t.buffer.size());
      if (MV_READ_MBX(t.id, t.id, mailbox, &e, 0) != 0) {
        ++t.counters.kernel_failures;
        break;
      }
      take(t, b, e, e.length);
    }
  }
  // Reads on the bridge's own node: a forced write of the station's mailbox tag.
  int32_t position = 0;
  TaskValue value{};
  while (!t.watched.empty() && position < static_cast<int32_t>(t.watched.size()) &&
         MV_CHREAD(t.id, t.watched.data(), static_cast<uint16_t>(t.watched.size()), &position,
                   &value) == 0) {
    const std::size_t b = t.watched_block[position];
    // The type keeps its default, MSG_READ_REQUEST, so a forced write is answered like an ordinary
    // read, with the whole block sent to the station.
    Job job;
    job.block = b;
    job.station = t.watched[position];
    queue_job(t, std::move(job));
    ++position;
  }
}

void send_outgoing(Task& t) {
  {
    // The results are moved over in one go so that the kernel calls below run without the lock and
    // the workers can go on delivering.
    std::lock_guard<std::mutex> guard(t.shared->lock);
    while (!t.shared->results.empty()) {
      t.outgoing.push_back(std::move(t.shared->results.front()));
      t.shared->results.pop_front();
    }
  }
  while (!t.outgoing.empty()) {
    Result& r = t.outgoing.front();
    std::vector<TagRef> to;
    if (r.to_stations) {
      // The list is looked up at sending time, so stations learned after the scan are included.
      // With no station known it is empty, and the result is removed without a send.
      to = t.stations[r.block];
    } else {
      to.push_back(r.station);
    }
    bool held = false;
    while (!to.empty()) {
      MailboxEnvelope e{};
      e.data = r.data.data();
      e.capacity = static_cast<uint16_t>(r.data.size());
      e.length = static_cast<uint16_t>(r.data.size());
      e.reserved_a = e.reserved_b = 0xFFFF;
      // The low bits carry the message type and the next byte the node: RECEIVE (7) from node 2 is
      // 0x0207.
      e.type_word = static_cast<uint16_t>(r.type | (t.config->node << 8));
      e.request_node = r.request_node;
      e.mailbox = to.front();
      e.sender = t.id;
      if (MV_WRITE_MBX(t.id, t.id, t.config->reply_mailbox, &e) != 0) {
        // Only a full mailbox is worth another try. Any other refusal is counted and loses the
        // message for this one station, and the loop goes on to the next.
        if (MV_GET_ERRNO(t.id) == MV_E_MAILBOX_FULL) {
          ++t.counters.reply_retries;
          held = true;
          break;
        }
        ++t.counters.send_failures;
      }
      to.erase(to.begin());
    }
    if (held) {
      // The stations not reached yet get it on the next pass.
      if (r.to_stations) {
        r.to_stations = false;
        for (std::size_t i = 1; i < to.size(); ++i) {
          Result copy = r;
          copy.station = to[i];
          t.outgoing.insert(t.outgoing.begin() + static_cast<long>(i), std::move(copy));
        }
        r.station = to.front();
      }
      return;
    }
    t.outgoing.pop_front();
  }
}

// The counters belong to the calling thread and are copied freely; the device and block figures
// are written by the workers and need the lock.
BridgeStatus snapshot(Task& t, Clock::time_point started) {
  BridgeStatus status = t.counters;
  status.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::lock_guard<std::mutex> guard(t.shared->lock);
  status.devices = t.shared->device_stats;
  status.blocks = t.shared->block_stats;
  return status;
}

// A variable that is set but empty counts as not set and gives the fallback.
std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

int bridge_run(const ModbusConfig& config, const BridgeOptions& options,
               const std::atomic<bool>* stop, BridgeStatus* status, std::string* error) {
  const auto started = Clock::now();
  Shared shared;
  shared.config = &config;
  shared.device_stats.resize(config.devices.size());
  shared.block_stats.resize(config.blocks.size());
  shared.resend.assign(config.blocks.size(), false);
  Task t;
  t.config = &config;
  t.shared = &shared;
  t.stations.resize(config.blocks.size());
  const std::string mvname = environment("MVNAME", "MODBUS");
  const std::string mvdomain = environment("MVDOMAIN", "main");
  const std::string mvuser = environment("MVUSER", "modbus");
  // Registering comes before any thread is started, so a refusal can return at once with nothing
  // to join.
  t.id = MV_REGISTER(config.task_name.c_str(), "Modbus I/O server", mvname.c_str(),
                     mvdomain.c_str(), mvuser.c_str());
  if (t.id < 0) {
    *error = "the kernel refused the registration of '" + config.task_name + "'";
    *status = snapshot(t, started);
    return 1;
  }
  for (std::size_t i = 0; i < config.devices.size(); ++i) {
    shared.workers.push_back(std::make_unique<Worker>());
    device_init(&shared.workers[i]->link, config.devices[i]);
  }
  for (std::size_t b = 0; b < config.blocks.size(); ++b) {
    if (config.blocks[b].scan_ms > 0) {
      ScanState state;
      state.block = b;
      // Due from the start, so the first scan runs as soon as the worker does and not a full
      // period later.
      state.due = started;
      shared.workers[config.blocks[b].device]->scans.push_back(state);
    }
  }
  // The threads start after the last Worker and scan are in place, because each one looks up its
  // Worker without the lock and relies on neither list changing. Shared goes by reference, as its
  // mutex cannot be copied.
  for (std::size_t i = 0; i < shared.workers.size(); ++i) {
    shared.workers[i]->thread = std::thread(work, std::ref(shared), i);
  }
  auto next_status = started + std::chrono::milliseconds(options.status_ms);
  while (!(stop != nullptr && stop->load()) && MV_TEST_TERM(t.id) != 1) {
    if (options.seconds > 0 &&
        Clock::now() - started >= std::chrono::duration<double>(options.seconds)) {
      break;
    }
    take_mailboxes(t);
    send_outgoing(t);
    if (options.status_ms > 0 && options.on_status && Clock::now() >= next_status) {
      // Counted from the planned time and not from now, so a late report does not shift the ones
      // that follow.
      next_status += std::chrono::milliseconds(options.status_ms);
      options.on_status(snapshot(t, started));
    }
    std::unique_lock<std::mutex> guard(shared.lock);
    // Checking under the lock closes the gap in which a worker could deliver and notify just
    // before the wait. A finished result ends the wait early; a new mailbox message does not, so
    // poll_ms bounds how long it goes unnoticed here.
    if (shared.results.empty()) {
      shared.results_ready.wait_for(guard, std::chrono::milliseconds(options.poll_ms));
    }
  }
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    // Set under the lock because a worker tests it while holding the lock; otherwise the change
    // could fall between its test and its wait, and the wake-up would be lost.
    shared.stopping = true;
    for (auto& w : shared.workers) w->wake.notify_all();
  }
  // The threads use `shared` and `config` by reference, so they must end before this function
  // returns. A worker in the middle of a device call finishes it first.
  for (auto& w : shared.workers) w->thread.join();
  send_outgoing(t);  // what the workers finished meanwhile
  *status = snapshot(t, started);
  // Comes after the last send, which still needs the task's id.
  MV_EXIT(t.id);
  return 0;
}

}  // namespace sb::modbus
