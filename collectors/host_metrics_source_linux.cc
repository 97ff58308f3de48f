// The host metrics source of Linux builds.
#include "collectors/host_metrics_linux.h"

namespace zarvo {

HostMetricsSource& platform_host_metrics() {
  // Stateless, so one instance serves every thread. Never destroyed: workers
  // are not joined at exit and may still be sampling.
  static LinuxHostMetrics* const source = new LinuxHostMetrics("/");
  return *source;
}

}  // namespace zarvo
