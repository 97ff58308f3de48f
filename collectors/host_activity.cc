/*
 * Turns two snapshots of one host into the JSON object that describes what went on between them.
 * host_activity works out the elapsed seconds once and hands them to the section builders, which
 * walk the later snapshot and look up the earlier counters by name, by pid or, for cores, by
 * position. What exists only in the earlier snapshot is therefore not listed, and what exists only
 * in the later one is listed without a real rate. Process rates are computed once and then ranked
 * three ways. top_processes_brief reads the finished object rather than the snapshots, and relies
 * on the order the ranking gave its lists.
 */
#include "collectors/host_activity.h"

#include <algorithm>
#include <unordered_map>

#include "collectors/host_figures.h"

namespace zarvo {

namespace {

// A counter's rate per second; 0 when it went back (a device reset, a wrap).
double per_second(uint64_t before, uint64_t after, double seconds) {
  // This test has to come before the subtraction: the counters are unsigned, so 500 falling to 100
  // would wrap to a number near 2^64. It also keeps two snapshots with the same time from dividing
  // by zero.
  if (after < before || seconds <= 0) {
    return 0.0;
  }
  return round_half_even(static_cast<double>(after - before) / seconds, 1);
}

// How far a counter went up, with 0 for one that went back, so that a reset of one counter cannot
// wrap the sums in disks().
uint64_t rise(uint64_t before, uint64_t after) { return after >= before ? after - before : 0; }

// The busy share is taken of the time the core itself accounted for, not of the seconds between
// the snapshots. Busy time going up by 1.5 while the total goes up by 2 gives 75.0. The clamp
// holds the result in range when one part of the times runs backwards while the total still grows.
double busy_percent(const CoreTimes& before, const CoreTimes& after) {
  const double total = after.total() - before.total();
  if (total <= 0) {
    return 0.0;
  }
  return round_half_even(std::clamp((after.busy() - before.busy()) / total * 100, 0.0, 100.0), 1);
}

// A linear search that returns the first match, or nullptr when the name is absent. The pointer
// leads into `items`, so it holds only while that vector lives and is not changed.
template <typename Item>
const Item* find_named(const std::vector<Item>& items, const std::string& name) {
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const Item& item) { return item.name == name; });
  return found == items.end() ? nullptr : &*found;
}

JsonArray interfaces(const HostSnapshot& before, const HostSnapshot& after, double seconds) {
  JsonArray list;
  for (const InterfaceCounters& now : after.interfaces) {
    const InterfaceCounters* then = find_named(before.interfaces, now.name);
    // An interface that was not there before gets rates of 0.0, since its whole total would
    // otherwise count as traffic of this interval. Its totals are still reported.
    list.push_back(JsonObject{
        {"name", now.name},
        {"loopback", now.loopback},
        {"rx_bytes_per_s", then ? per_second(then->rx_bytes, now.rx_bytes, seconds) : 0.0},
        {"tx_bytes_per_s", then ? per_second(then->tx_bytes, now.tx_bytes, seconds) : 0.0},
        {"rx_bytes_total", now.rx_bytes},
        {"tx_bytes_total", now.tx_bytes}});
  }
  return list;
}

JsonObject interface_total(const InterfaceCounters& counters) {
  return JsonObject{{"name", counters.name},
                    {"loopback", counters.loopback},
                    {"rx_bytes_total", counters.rx_bytes},
                    {"tx_bytes_total", counters.tx_bytes}};
}

JsonArray filesystems(const HostSnapshot& after) {
  JsonArray list;
  for (const FilesystemSpace& space : after.filesystems) {
    if (space.type == "tmpfs" || space.type == "ramfs") {
      continue;  // memory, shown as memory
    }
    // Used space is counted from the free bytes, not from the available ones, so used and
    // available need not add up to the size: 1000 in size with 400 free and 350 available gives
    // 600 used.
    list.push_back(JsonObject{{"mount", space.mount},
                              {"type", space.type},
                              {"device", space.device},
                              {"size_bytes", space.size_bytes},
                              {"used_bytes", space.size_bytes - space.free_bytes},
                              {"avail_bytes", space.avail_bytes}});
  }
  return list;
}

JsonArray disks(const HostSnapshot& before, const HostSnapshot& after, double seconds) {
  JsonArray list;
  for (const DiskCounters& now : after.disks) {
    // A disk missing from `before` is compared with itself, so its differences, its rates and
    // ms_per_io come out as 0 without a null check at each use.
    const DiskCounters then = [&] {
      const DiskCounters* found = find_named(before.disks, now.name);
      return found ? *found : now;
    }();
    // The mean covers only the I/Os counted in this interval, reads and writes together: 4 reads
    // in 4 ms and 10 writes in 30 ms give 34 / 14 = 2.43 ms. With no I/O the division is skipped
    // and the figure is 0.0.
    const uint64_t ios = rise(then.reads, now.reads) + rise(then.writes, now.writes);
    const uint64_t io_ms = rise(then.read_ms, now.read_ms) + rise(then.write_ms, now.write_ms);
    list.push_back(JsonObject{
        {"name", now.name},
        {"reads_per_s", per_second(then.reads, now.reads, seconds)},
        {"writes_per_s", per_second(then.writes, now.writes, seconds)},
        {"read_bytes_per_s", per_second(then.read_bytes, now.read_bytes, seconds)},
        {"write_bytes_per_s", per_second(then.written_bytes, now.written_bytes, seconds)},
        {"ms_per_io", ios == 0 ? 0.0
                               : round_half_even(static_cast<double>(io_ms) / ios, 2)}});
  }
  return list;
}

// Both members are set even when their list is empty, so a reader need not test for them.
JsonObject sensors(const HostSnapshot& after) {
  JsonArray temperatures;
  for (const Temperature& t : after.temperatures) {
    temperatures.push_back(
        JsonObject{{"chip", t.chip}, {"label", t.label}, {"celsius", round_half_even(t.celsius, 1)}});
  }
  JsonArray fans;
  for (const Fan& fan : after.fans) {
    fans.push_back(JsonObject{{"chip", fan.chip}, {"label", fan.label}, {"rpm", fan.rpm}});
  }
  return JsonObject{{"temperatures", std::move(temperatures)}, {"fans", std::move(fans)}};
}

// One process with its rates. `process` points into the later snapshot, which must outlive this
// object. An empty rate means the figure is not known, which is different from a rate of 0.
struct ProcessRates {
  const ProcessCounters* process;
  double cpu_percent;
  std::optional<double> read_per_s;
  std::optional<double> write_per_s;

  // An unknown rate counts as 0 here, so a process with neither figure drops out of the I/O
  // ranking.
  double io_per_s() const { return read_per_s.value_or(0) + write_per_s.value_or(0); }
};

std::vector<ProcessRates> process_rates(const HostSnapshot& before, const HostSnapshot& after,
                                        double seconds) {
  // Indexing the earlier processes by pid avoids a scan of the whole list for each later one. The
  // values point into `before`.
  std::unordered_map<int64_t, const ProcessCounters*> earlier;
  for (const ProcessCounters& process : before.processes) {
    earlier.emplace(process.pid, &process);
  }
  std::vector<ProcessRates> rates;
  rates.reserve(after.processes.size());
  for (const ProcessCounters& now : after.processes) {
    ProcessRates rate{.process = &now, .cpu_percent = 0, .read_per_s = {}, .write_per_s = {}};
    const auto found = earlier.find(now.pid);
    // A process new since `before` (or a pid used again) has no rates yet.
    if (found == earlier.end() || found->second->name != now.name || seconds <= 0) {
      // The rate goes in as it was initialised: 0 for the processor and empty for I/O. A process
      // that changed its name between the snapshots also ends up here, as the name is part of the
      // match.
      rates.push_back(rate);
      continue;
    }
    // The share is of one core, so a process with several busy threads can pass 100 and only the
    // lower end is bounded. 1.9 s of processor time in 2 s gives 95.0.
    const ProcessCounters& then = *found->second;
    rate.cpu_percent =
        round_half_even(std::max(0.0, (now.cpu_seconds - then.cpu_seconds) / seconds * 100), 1);
    // Reading and writing are judged apart, and each needs a figure in both snapshots; otherwise
    // its rate stays empty and is shown as null.
    if (now.read_bytes && then.read_bytes) {
      rate.read_per_s = per_second(*then.read_bytes, *now.read_bytes, seconds);
    }
    if (now.write_bytes && then.write_bytes) {
      rate.write_per_s = per_second(*then.write_bytes, *now.write_bytes, seconds);
    }
    rates.push_back(rate);
  }
  return rates;
}

Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json();
}

// Puts the best `count` entries in front and turns only those into JSON, so command_of does not
// run for processes that are left out. `rates` is taken by value because the sort reorders it and
// the caller ranks the same vector again.
template <typename Better>
JsonArray top_list(std::vector<ProcessRates> rates, size_t top, Better better,
                   const CommandOf& command_of) {
  const size_t count = std::min(top, rates.size());
  std::partial_sort(rates.begin(), rates.begin() + static_cast<ptrdiff_t>(count), rates.end(),
                    [&](const ProcessRates& a, const ProcessRates& b) {
                      // Equal entries go by the lower pid, since partial_sort keeps no order among
                      // equals and the list could otherwise change between equal inputs. `better`
                      // must be a strict comparison, false for equal entries, for this to work.
                      return better(a, b) || (!better(b, a) && a.process->pid < b.process->pid);
                    });
  JsonArray list;
  for (size_t i = 0; i < count; ++i) {
    const ProcessRates& rate = rates[i];
    list.push_back(JsonObject{{"pid", rate.process->pid},
                              {"name", rate.process->name},
                              {"user", rate.process->user},
                              {"cpu_percent", rate.cpu_percent},
                              {"rss_bytes", rate.process->rss_bytes},
                              {"read_bytes_per_s", optional_number(rate.read_per_s)},
                              {"write_bytes_per_s", optional_number(rate.write_per_s)},
                              {"command", command_of(*rate.process)}});
  }
  return list;
}

JsonObject processes(const HostSnapshot& before, const HostSnapshot& after, double seconds,
                     const CommandOf& command_of, size_t top) {
  const std::vector<ProcessRates> rates = process_rates(before, after, seconds);
  // Processes without known I/O are removed before the ranking, so by_io can be shorter than
  // `top`, or empty, instead of being filled up with idle ones.
  std::vector<ProcessRates> doing_io;
  std::copy_if(rates.begin(), rates.end(), std::back_inserter(doing_io),
               [](const ProcessRates& rate) { return rate.io_per_s() > 0; });
  // The count is of all processes in the later snapshot, not of those listed.
  return JsonObject{
      {"by_cpu", top_list(rates, top,
                          [](const ProcessRates& a, const ProcessRates& b) {
                            return a.cpu_percent > b.cpu_percent;
                          },
                          command_of)},
      {"by_memory", top_list(rates, top,
                             [](const ProcessRates& a, const ProcessRates& b) {
                               return a.process->rss_bytes > b.process->rss_bytes;
                             },
                             command_of)},
      {"by_io", top_list(doing_io, top,
                         [](const ProcessRates& a, const ProcessRates& b) {
                           return a.io_per_s() > b.io_per_s();
                         },
                         command_of)},
      {"count", static_cast<int64_t>(after.processes.size())}};
}

}  // namespace

JsonObject host_activity(const HostSnapshot& before, const HostSnapshot& after,
                         const CommandOf& command_of, size_t top) {
  // The interval comes from the monotonic clock, so setting the system's time between the
  // snapshots does not distort the rates; the wall clock is used only for the reported time.
  const double seconds = after.monotonic_seconds - before.monotonic_seconds;
  JsonArray cpus;
  for (size_t i = 0; i < after.cores.size(); ++i) {
    // Cores are paired by position; one beyond the end of the earlier list shows 0.0.
    cpus.push_back(i < before.cores.size() ? busy_percent(before.cores[i], after.cores[i]) : 0.0);
  }
  JsonObject activity{{"time", after.unix_seconds}, {"cpus", std::move(cpus)}};
  // Without a load figure the member is left out rather than set to null; the same goes for the
  // processes below.
  if (after.load) {
    activity.set("load", JsonArray{(*after.load)[0], (*after.load)[1], (*after.load)[2]});
  }
  activity.set("interfaces", interfaces(before, after, seconds));
  activity.set("filesystems", filesystems(after));
  activity.set("disks", disks(before, after, seconds));
  activity.set("sensors", sensors(after));
  if (after.processes_taken) {
    activity.set("processes", processes(before, after, seconds, command_of, top));
  }
  return activity;
}

JsonObject top_processes_brief(const JsonObject& activity, size_t top) {
  JsonObject brief;
  const Json* processes = activity.find("processes");
  for (const char* list : {"by_cpu", "by_memory"}) {
    JsonArray kept;
    // Without a processes object, or without this list in it, the answer still has the member, as
    // an empty array.
    const Json* found = processes && processes->is_object() ? processes->as_object().find(list)
                                                            : nullptr;
    if (found && found->is_array()) {
      for (const Json& entry : found->as_array()) {
        // The entries are already ranked, so the first `top` are the ones to keep. An entry that
        // is not an object ends the list.
        if (kept.size() == top || !entry.is_object()) {
          break;
        }
        JsonObject item;
        for (const char* member : {"pid", "name", "cpu_percent", "rss_bytes"}) {
          if (const Json* value = entry.as_object().find(member)) {
            item.set(member, *value);
          }
        }
        kept.push_back(std::move(item));
      }
    }
    brief.set(list, std::move(kept));
  }
  return brief;
}

JsonObject interface_totals(const std::vector<InterfaceCounters>& interfaces) {
  JsonArray list;
  for (const InterfaceCounters& counters : interfaces) {
    list.push_back(interface_total(counters));
  }
  return JsonObject{{"interfaces", std::move(list)}};
}

}  // namespace zarvo
