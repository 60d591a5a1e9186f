/*
 * Samples host and device memory on a background thread and turns each sample into a decision on
 * memory limits. Every cycle copies the input under its lock, reads the host's proc and cgroup
 * files, feeds the measurement to the policy and to the budget if there is one, and stores the
 * result as the snapshot. Callers change the input and read the snapshot, each behind its own
 * mutex, and Refresh brings the next cycle forward. The wake callback runs on the probe's thread.
 * Once the snapshot is too old, read decides afresh without host figures.
 */
#include "vornet-desktop/memory_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>

#include "vornet-base/log.hpp"
#include "vornet-content/saturating.hpp"

namespace vornet::desktop::memory_probe {

namespace fs = std::filesystem;
namespace device = content::memory::device;
using content::memory::MemoryPolicy;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The whole file when it holds at most 16 KiB.
std::optional<std::string> read_small(const fs::path& path) {
  // Read through a buffer on the stack: the probe runs every two seconds for
  // the whole session, and a fresh 16 KiB allocation per file read is what
  // an idle viewer would otherwise spend its time on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte more than the limit, so that a file that is too large shows itself by filling the
  // buffer and is refused instead of being cut short.
  std::array<char, kReadLimit + 1> buffer;
  std::size_t got = 0;
  bool failed = false;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    // A read interrupted by a signal is retried; it is neither an error nor the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || got > kReadLimit) return std::nullopt;
  return std::string(buffer.data(), got);
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text must be digits: from_chars takes no sign for an unsigned value, reports overflow
// as an error, and `end` exposes trailing characters.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A last line without a newline is still visited, and a closing newline does not produce an extra
// empty line.
template <typename F>
void each_line(std::string_view text, F visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The value of "avg10=<number>" in one pressure line.
std::optional<double> avg10(std::string_view line) {
  const auto at = line.find("avg10=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 6);
  rest = rest.substr(0, rest.find(' '));
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Written as !(value >= 0) so that a NaN, which from_chars can parse, is refused along with
  // negative numbers.
  if (error != std::errc() || end != rest.data() + rest.size() || !(value >= 0)) return std::nullopt;
  return value;
}

}  // namespace

// Both figures are needed and one bad line spoils the whole reading, so a caller gets a consistent
// pair or nothing. "MemTotal: 16384 kB" becomes 16384 * 1024 = 16777216 bytes.
std::optional<HostMemory> parse_meminfo(std::string_view text) {
  std::map<std::string_view, std::uint64_t> seen;
  bool broken = false;
  each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    if (key != "MemTotal" && key != "MemAvailable") return;
    std::string_view value = trim(line.substr(colon + 1));
    // The length test comes first because size() - 3 would wrap for a shorter value.
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB") {
      broken = true;
      return;
    }
    const auto kib = decimal(trim(value.substr(0, value.size() - 3)));
    // The bound is checked before multiplying, so the product cannot overflow; a repeated key
    // makes emplace fail and breaks the reading.
    if (!kib || *kib > kMax / 1024 || !seen.emplace(key, *kib * 1024).second) broken = true;
  });
  if (broken || seen.size() != 2) return std::nullopt;
  const HostMemory host{seen["MemTotal"], seen["MemAvailable"]};
  if (host.total == 0 || host.available > host.total) return std::nullopt;
  return host;
}

Pressure parse_pressure(std::string_view text) {
  std::optional<double> some;
  std::optional<double> full;
  each_line(text, [&](std::string_view line) {
    if (line.starts_with("some ")) some = avg10(line);
    if (line.starts_with("full ")) full = avg10(line);
  });
  // The "some" line is required, and "full" is tested before it. With some at 12 the result is
  // Critical if full is 6, but Warning if full is 1 or absent.
  if (!some) return Pressure::Unknown;
  if (full && *full >= 5.0) return Pressure::Critical;
  if (*some >= 10.0) return Pressure::Warning;
  return Pressure::Normal;
}

std::optional<std::string> parse_cgroup(std::string_view text) {
  std::optional<std::string> path;
  each_line(text, [&](std::string_view line) {
    // Matches the cgroup v2 entry and keeps its leading slash: "0::/user.slice" gives
    // "/user.slice". Entries for v1 controllers do not match.
    if (line.starts_with("0::/")) path = std::string(line.substr(3));
  });
  return path;
}

std::optional<HostConstraint> parse_cgroup_memory(std::string_view max, std::string_view current) {
  const auto limit = decimal(trim(max));
  if (!limit) return std::nullopt;  // "max" or unreadable: no limit
  HostConstraint constraint{*limit, std::nullopt};
  // If the usage cannot be read, the limit still stands and `remaining` stays unset. The
  // saturating subtraction covers usage above the limit, which would otherwise wrap to a huge
  // remainder.
  if (const auto used = decimal(trim(current))) constraint.remaining = content::sat_sub(*limit, *used);
  return constraint;
}

// Lowers Critical to Warning when known figures show that at least a tenth is left, as stalls
// alone do not prove a shortage. With 16 GiB in total, 1 GiB available keeps Critical and 8 GiB
// gives Warning. One short figure, host or cgroup, is enough to keep Critical, and so is having no
// figures at all.
Pressure with_shortage(Pressure stalls, const std::optional<HostMemory>& host,
                       const std::optional<HostConstraint>& constraint) {
  if (stalls != Pressure::Critical) return stalls;
  const auto short_of = [](std::uint64_t left, std::uint64_t whole) { return left < whole / 10; };
  bool known = false;
  if (host) {
    known = true;
    if (short_of(host->available, host->total)) return stalls;
  }
  if (constraint && constraint->remaining) {
    known = true;
    if (short_of(*constraint->remaining, constraint->limit)) return stalls;
  }
  return known ? Pressure::Warning : stalls;
}

HostSample sample_host(const Sources& sources) {
  HostSample sample;
  if (const auto text = read_small(sources.root / "proc/meminfo")) sample.host = parse_meminfo(*text);
  if (const auto text = read_small(sources.root / "proc/pressure/memory")) sample.pressure = parse_pressure(*text);
  if (const auto text = read_small(sources.root / "proc/self/cgroup")) {
    if (const auto group = parse_cgroup(*text)) {
      // relative_path drops the leading slash; joining an absolute path would discard the root and
      // the folders before it.
      const fs::path folder = sources.root / "sys/fs/cgroup" / fs::path(*group).relative_path();
      const auto max = read_small(folder / "memory.max");
      if (max) sample.constraint = parse_cgroup_memory(*max, read_small(folder / "memory.current").value_or(""));
    }
  }
  sample.pressure = with_shortage(sample.pressure, sample.host, sample.constraint);
  return sample;
}

DeviceMemory device_memory(const std::optional<AdapterInfo>& adapter) {
  if (adapter && adapter->dedicated) return *adapter->dedicated;
  return device::Unknown{};
}

namespace {

// State of the probe's thread. `announced`, `policy` and `decided_state` are used by that thread
// alone and need no lock; snapshot, input and budget are shared with other holders.
struct Loop {
  Receiver<MemoryProbe::Command> commands;
  std::chrono::steady_clock::time_point started;
  Decision announced;
  std::shared_ptr<Mutex<MemoryProbe::Snapshot>> snapshot;
  std::shared_ptr<Mutex<MemoryProbe::Input>> input;
  MemoryProbe::Wake wake;
  std::shared_ptr<content::PreparationBudget> budget;
  Sources sources;
  MemoryPolicy policy;
  // The state the last cycle decided (the initial decision's at first).
  content::memory::BudgetState decided_state = content::memory::BudgetState::Conservative;

  [[nodiscard]] Duration elapsed() const { return std::chrono::steady_clock::now() - started; }

  std::pair<MemoryProbe::Snapshot, bool> sample() {
    MemoryProbe::Input copied;
    bool cache_rejected = false;
    // The lock covers only the copy, so callers are not held up while files are read. The exchange
    // clears cache_rejected, so that one rejection affects one sample.
    if (auto held = input->lock()) {
      copied = **held;
      cache_rejected = std::exchange((*held)->cache_rejected, false);
    }
    std::pair<std::uint64_t, std::uint64_t> mark{0, 0};
    if (budget) mark = budget->sample_mark();
    const HostSample host = sample_host(sources);
    Observation measured;
    measured.host = host.host;
    measured.sampled_at = elapsed();
    measured.device = device_memory(copied.adapter);
    measured.pressure = host.pressure;
    if (budget) budget->observe(mark.first, mark.second, measured, host.constraint);
    // A rejected allocation raises the pressure to at least Warning for the policy only; the
    // budget and the snapshot keep the pressure as measured.
    Observation given = measured;
    if (cache_rejected && given.pressure != Pressure::Critical) given.pressure = Pressure::Warning;
    const Decision decision = policy.update(elapsed(), given, copied.ownership, copied.demand);
    log_event(LogLevel::Debug, "Memory admission observation",
               {{"target", "vornet::platform::memory_probe"},
                {"observation", content::memory::debug(measured)},
                {"owned", content::memory::debug(copied.ownership)},
                {"constraint", host.constraint ? content::memory::debug(*host.constraint) : std::string("None")},
                {"cache_rejected", cache_rejected ? "true" : "false"},
                {"decision", content::memory::debug(decision)}});
    return {MemoryProbe::Snapshot{copied.generation, measured, decision}, copied.demand};
  }

  void cycle() {
    auto [next, demand] = sample();
    MemoryProbe::Change change;
    change.decided = next.decision;
    change.announced = announced;
    change.now = next.observation.pressure;
    change.demand = demand;
    if (auto held = input->lock()) change.watched = (*held)->watched;
    // The previous values are read and replaced under one lock. The first snapshot has no
    // generation, so the first cycle counts as a new device and is announced.
    if (auto held = snapshot->lock()) {
      change.new_device = (*held)->generation != next.generation;
      change.before = (*held)->observation.pressure;
      **held = next;
    }
    const Decision& d = next.decision;
    // The state the last cycle decided, whether or not the window was woken
    // for it: a change is told once.
    if (d.state != decided_state) {
      log_event(LogLevel::Info, "Memory policy state changed",
                {{"target", "vornet::platform::memory_probe"},
                 {"from", std::string(content::memory::to_string(decided_state))},
                 {"to", std::string(content::memory::to_string(d.state))},
                 {"pressure", std::string(content::memory::to_string(next.observation.pressure))},
                 {"host_known", next.observation.host ? "true" : "false"}});
    }
    decided_state = d.state;
    // Without a wake the last announced decision stays, so changes add up
    // until one is worth a frame.
    if (MemoryProbe::wakes(change)) {
      announced = d;
      if (wake) wake();
    }
  }

  // A timeout and a Refresh both lead to another cycle, so Refresh merely cuts the wait short.
  // Stop or a closed channel ends the thread.
  void run() {
    for (;;) {
      cycle();
      auto command = commands.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(kPeriod));
      if (command) {
        if (*command == MemoryProbe::Command::Stop) return;
      } else if (command.error() != ChannelError::Timeout) {
        return;
      }
    }
  }
};

// A decision for the time before the first sample: nothing observed, no demand.
Decision initial_decision(const Ownership& ownership) {
  MemoryPolicy policy;
  return policy.update(Duration{0}, Observation{}, ownership, false);
}

}  // namespace

std::unique_ptr<MemoryProbe> MemoryProbe::start(Wake wake, std::shared_ptr<content::PreparationBudget> budget,
                                                Sources sources) {
  // Shared by the probe and its loop, so that the sample times and the times in read count from
  // the same moment.
  const auto started = std::chrono::steady_clock::now();
  const Decision initial = initial_decision({});
  // One slot is enough: a waiting Refresh already leads to a cycle that reads the latest input, so
  // a second one may be dropped.
  auto channel = bounded_channel<Command>(1);
  std::unique_ptr<MemoryProbe> probe(new MemoryProbe(started, std::move(channel.sender)));
  probe->snapshot_ = std::make_shared<Mutex<Snapshot>>(Snapshot{std::nullopt, Observation{}, initial});
  probe->input_ = std::make_shared<Mutex<Input>>();
  auto loop = std::make_shared<Loop>(Loop{std::move(channel.receiver), started, initial, probe->snapshot_,
                                          probe->input_, std::move(wake), std::move(budget), std::move(sources), {}});
  auto thread = spawn_named("vornet-memory", [loop] { loop->run(); });
  // A thread that finished with an error is not kept, and the destructor then has nothing to stop
  // or join.
  if (!thread.is_finished() || thread.join().has_value()) probe->thread_ = std::move(thread);
  return probe;
}

// Stop goes through send rather than try_send, because a waiting Refresh may fill the only slot.
// The join then waits for a cycle in progress, including any wake call it makes.
MemoryProbe::~MemoryProbe() {
  if (!thread_ || !thread_->valid()) return;
  (void)commands_.send(Command::Stop);
  (void)thread_->join();
}

// The generation changes together with the adapter, under one lock, which is how the next cycle
// recognises a new device even if its figures are the same.
void MemoryProbe::select_device(std::optional<AdapterInfo> adapter) {
  if (auto held = input_->lock()) {
    (*held)->adapter = std::move(adapter);
    (*held)->generation = content::sat_add((*held)->generation, 1);
  }
  (void)commands_.try_send(Command::Refresh);
}

// Hands over what is owned and wanted. Only a rejection or demand that has just begun asks for an
// early cycle; steady demand waits for the regular one.
void MemoryProbe::feedback(const Ownership& ownership, bool demand, bool cache_rejected) {
  bool rose = false;
  if (auto held = input_->lock()) {
    rose = demand && !(*held)->demand;
    (*held)->ownership = ownership;
    (*held)->demand = demand;
    // Only ever set here, so a later call without a rejection does not wipe out one that has not
    // been sampled yet.
    if (cache_rejected) (*held)->cache_rejected = true;
  }
  if (cache_rejected || rose) (void)commands_.try_send(Command::Refresh);
}

// Decides whether a change is worth a wake, measured against the last announced decision rather
// than the last cycle, so that small steps add up.
bool MemoryProbe::wakes(const Change& c) {
  const Decision& a = c.announced;
  const Decision& d = c.decided;
  // The margin is added to the new limit instead of subtracted from the old one, which could wrap
  // below zero. With a margin of 64, a fall from 500 to 400 counts because 464 < 500, but a fall
  // to 450 does not.
  const bool dropped = content::sat_add(d.limits.cpu, kWakeDrop) < a.limits.cpu ||
                       content::sat_add(d.limits.gpu, kWakeDrop) < a.limits.gpu;
  const bool moved = c.demand && d.limits != a.limits;
  const bool any = c.new_device || c.before != c.now || d.state != a.state || d.speculate != a.speculate || dropped ||
                   moved;
  if (!any) return false;
  // When watched, in demand or on a new device, each such change wakes. Otherwise only entering
  // Critical pressure or the Pressure state does, so an idle window is left in peace.
  if (c.new_device || c.watched || c.demand) return true;
  using content::memory::BudgetState;
  const bool critical = c.now == Pressure::Critical && c.before != Pressure::Critical;
  const bool pressed = d.state == BudgetState::Pressure && a.state != BudgetState::Pressure;
  return critical || pressed;
}

// Sends no Refresh, so the new value counts from the next cycle that reads it.
void MemoryProbe::watch(bool shown) {
  if (auto held = input_->lock()) (*held)->watched = shown;
}

Reading MemoryProbe::read() const {
  const Duration now = elapsed();
  std::optional<Snapshot> copy;
  if (auto held = snapshot_->lock()) copy = **held;
  // `now` is taken before the lock, so a sample may carry a later time; the first test accepts it
  // without forming a negative age.
  if (copy && (now <= copy->observation.sampled_at || now - copy->observation.sampled_at <= kStale)) {
    return Reading{copy->observation, now, copy->decision};
  }
  // Too old or unreadable: the host and device figures are dropped and only the last known
  // pressure is carried over. A new policy decides, so nothing from earlier decisions influences
  // the result, and the loop's own policy is not touched from this thread.
  Observation stale;
  stale.sampled_at = now;
  stale.pressure = copy ? copy->observation.pressure : Pressure::Unknown;
  Ownership ownership;
  if (auto held = input_->lock()) ownership = (*held)->ownership;
  MemoryPolicy fresh;
  return Reading{stale, now, fresh.update(now, stale, ownership, false)};
}

// Applies no age limit, unlike read: the device from the last sample is returned however old it
// is.
DeviceMemory MemoryProbe::device() const {
  if (auto held = snapshot_->lock()) return (*held)->observation.device;
  return device::Unknown{};
}

}  // namespace vornet::desktop::memory_probe
