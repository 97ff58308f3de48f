// The host metrics source of macOS builds.
#include "collectors/host_metrics_macos.h"

namespace zarvo {

HostMetricsSource& platform_host_metrics() {
  // Stateless, so one instance serves every thread. Never destroyed: workers
  // are not joined at exit and may still be sampling.
  static MacosHostMetrics* const source = new MacosHostMetrics;
  return *source;
}

}  // namespace zarvo
