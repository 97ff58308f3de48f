#include "collectors/host_sampler.h"

#include <thread>

#include "collectors/host_activity.h"
#include "collectors/process_command.h"

namespace zarvo {

namespace {

constexpr std::chrono::seconds kFreshFor{1};
// A scraper stamps each sample with the time it asked: the counters it gets
// must be of that moment, not up to a second older, or its rates drift by as
// much. A burst of requests (a scrape and remote write at once) shares one.
constexpr std::chrono::milliseconds kCountersFreshFor{100};
// A previous measurement older than this says nothing about now.
constexpr std::chrono::seconds kComparableFor{5};
constexpr std::chrono::milliseconds kFirstInterval{250};

}  // namespace

HostSampler::HostSampler(HostSnapshotSource& source)
    : m_source(source),
      m_commands([&source](int64_t pid) { return source.command_arguments(pid); }) {}

JsonObject HostSampler::activity() {
  MutexLock hold(m_lock);
  const Clock::time_point now = Clock::now();
  if (m_after && now - m_after_taken < kFreshFor) {
    return m_answer;
  }
  if (!m_after || now - m_after_taken >= kComparableFor) {
    m_after = m_source.snapshot(WithProcesses::yes);
    std::this_thread::sleep_for(kFirstInterval);
  }
  // Taken first, so that a failure leaves the previous pair as it was.
  HostSnapshot next = m_source.snapshot(WithProcesses::yes);
  m_before = std::move(m_after);
  m_after = std::move(next);
  m_after_taken = Clock::now();
  const auto command_of = [this](const ProcessCounters& process) REQUIRES(m_lock) {
    return m_commands.of(process);
  };
  m_answer = host_activity(*m_before, *m_after, command_of);
  m_commands.keep_only(m_after->processes);
  return m_answer;
}

HostSnapshot HostSampler::snapshot() {
  MutexLock hold(m_lock);
  const Clock::time_point now = Clock::now();
  if (!m_light || now - m_light_taken >= kCountersFreshFor) {
    m_light = m_source.snapshot(WithProcesses::no);
    m_light_taken = now;
  }
  return *m_light;
}

std::vector<InterfaceCounters> HostSampler::interfaces() {
  MutexLock hold(m_lock);  // the source serves one caller at a time
  return m_source.interface_counters();
}

HostSampler& platform_host_sampler() {
  static HostSampler* const sampler = new HostSampler(platform_host_snapshot());
  return *sampler;
}

}  // namespace zarvo
