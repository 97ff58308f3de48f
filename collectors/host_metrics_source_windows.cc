// The host metrics source of Windows builds.
#include "collectors/host_metrics_windows.h"

namespace zarvo {

HostMetricsSource& platform_host_metrics() {
  // Stateless, so one instance serves every thread. Never destroyed: workers
  // are not joined at exit and may still be sampling.
  static WindowsHostMetrics* const source = new WindowsHostMetrics;
  return *source;
}

}  // namespace zarvo
