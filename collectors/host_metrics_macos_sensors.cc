// Temperatures, battery and disk I/O of macOS. The battery and the disks
// come from IOKit, which the program loads at run time (it links no
// framework): its functions are declared here by hand, as IOKit's C
// interface has them.
#include <mach/mach.h>

#include <optional>
#include <vector>

#include "collectors/host_macos_figures.h"
#include "collectors/host_metrics_macos.h"
#include "common/apple_framework_macos.h"

namespace zarvo {

namespace {

using IoObject = mach_port_t;  // io_object_t, io_iterator_t, io_registry_entry_t

// Table of IOKit entry points, filled by name in io_kit() and used by battery() and disk_io(). The
// compiler cannot check these signatures against IOKit's own, so a wrong parameter or return type
// would still build and break at the call.
struct IoKit {
  CfRef (*copy_power_sources_info)();
  CfRef (*copy_power_sources_list)(CfRef info);
  CfRef (*get_power_source_description)(CfRef info, CfRef source);
  CfRef (*service_matching)(const char* class_name);
  kern_return_t (*get_matching_services)(mach_port_t main_port, CfRef matching, IoObject* iterator);
  IoObject (*iterator_next)(IoObject iterator);
  CfRef (*create_property)(IoObject entry, CfRef key, CfRef allocator, uint32_t options);
  kern_return_t (*object_release)(IoObject object);
};

// nullptr when IOKit or Core Foundation does not load. Loaded once.
const IoKit* io_kit() {
  // The outcome is kept for the life of the process, a failure included: after one failed load
  // every later call returns nullptr without trying again.
  static const std::optional<IoKit> loaded = []() -> std::optional<IoKit> {
    // The function pointers outlive this local, so destroying an AppleFramework must leave the
    // library loaded.
    const std::optional<AppleFramework> framework = AppleFramework::load("IOKit");
    // battery() and disk_io() dereference core_foundation() without a check and rely on this test.
    if (!framework || core_foundation() == nullptr) {
      return std::nullopt;
    }
    IoKit kit{};
    // One missing function rejects the whole table, so callers need not test single pointers.
    const bool complete =
        framework->find("IOPSCopyPowerSourcesInfo", kit.copy_power_sources_info) &&
        framework->find("IOPSCopyPowerSourcesList", kit.copy_power_sources_list) &&
        framework->find("IOPSGetPowerSourceDescription", kit.get_power_source_description) &&
        framework->find("IOServiceMatching", kit.service_matching) &&
        framework->find("IOServiceGetMatchingServices", kit.get_matching_services) &&
        framework->find("IOIteratorNext", kit.iterator_next) &&
        framework->find("IORegistryEntryCreateCFProperty", kit.create_property) &&
        framework->find("IOObjectRelease", kit.object_release);
    if (!complete) {
      return std::nullopt;
    }
    return kit;
  }();
  return loaded ? &*loaded : nullptr;
}

const IoKit& require_io_kit() {
  const IoKit* kit = io_kit();
  if (kit == nullptr) {
    throw NotSupported("IOKit cannot be loaded");
  }
  return *kit;
}

// Releases an IOKit object at the end of its scope.
class IoOwned {
 public:
  // Takes over the caller's reference to the object. The kit is held by reference and must outlive
  // this; the one from io_kit() does.
  IoOwned(const IoKit& kit, IoObject object) : m_kit(kit), m_object(object) {}
  // A copy would release the same reference twice.
  IoOwned(const IoOwned&) = delete;
  IoOwned& operator=(const IoOwned&) = delete;
  ~IoOwned() {
    // 0 is IOKit's null object and holds nothing to release.
    if (m_object != 0) {
      m_kit.object_release(m_object);
    }
  }
  IoObject get() const { return m_object; }

 private:
  const IoKit& m_kit;
  IoObject m_object;
};

// An absent number stays empty here instead of becoming 0, which could pass for a flat battery.
// The time is in minutes, while BatteryStatus::secs_left is in seconds.
PowerSourceFields power_source_fields(const CoreFoundation& cf, CfRef description) {
  return PowerSourceFields{
      .type = cf_dictionary_string(cf, description, "Type"),
      .is_present = cf_dictionary_bool(cf, description, "Is Present"),
      .state = cf_dictionary_string(cf, description, "Power Source State"),
      .current_capacity = cf_dictionary_integer(cf, description, "Current Capacity"),
      .max_capacity = cf_dictionary_integer(cf, description, "Max Capacity"),
      .is_charging = cf_dictionary_bool(cf, description, "Is Charging"),
      .minutes_to_empty = cf_dictionary_integer(cf, description, "Time to Empty"),
  };
}

// A missing or negative figure counts as 0. Without the clamp, -1 would turn into
// 18446744073709551615 in the cast and ruin the sum.
uint64_t counter(const CoreFoundation& cf, CfRef statistics, const char* key) {
  return static_cast<uint64_t>(
      std::max<int64_t>(cf_dictionary_integer(cf, statistics, key).value_or(0), 0));
}

}  // namespace

std::vector<SensorGroup> MacosHostMetrics::temperatures() {
  throw NotSupported("macOS gives programs no documented temperature sensors");
}

std::optional<BatteryStatus> MacosHostMetrics::battery() {
  const IoKit& kit = require_io_kit();
  const CoreFoundation& cf = *core_foundation();
  // Must stay alive until the loop below is done, because the descriptions are borrowed from it.
  const CfOwned info(kit.copy_power_sources_info());
  if (info.get() == nullptr) {
    throw OsError("cannot read the power sources");
  }
  const CfOwned list(kit.copy_power_sources_list(info.get()));
  if (list.get() == nullptr) {
    throw OsError("cannot list the power sources");
  }
  std::vector<PowerSourceFields> sources;
  for (long i = 0; i < cf.array_get_count(list.get()); ++i) {
    // The description belongs to `info`: not released here.
    const CfRef description =
        kit.get_power_source_description(info.get(), cf.array_get_value(list.get(), i));
    // A source without a description is left out, and the others still count.
    if (description != nullptr) {
      sources.push_back(power_source_fields(cf, description));
    }
  }
  return battery_from_power_sources(sources);
}

std::optional<DiskIoCounters> MacosHostMetrics::disk_io() {
  const IoKit& kit = require_io_kit();
  const CoreFoundation& cf = *core_foundation();
  // The matching dictionary is consumed by the call, taken or not.
  IoObject raw_iterator = 0;
  const kern_return_t result = kit.get_matching_services(
      MACH_PORT_NULL, kit.service_matching("IOBlockStorageDriver"), &raw_iterator);
  if (result != KERN_SUCCESS) {
    throw OsError(std::string("cannot list the block storage drivers: ") +
                  mach_error_string(result));
  }
  // Wrapped only after the result check, so the throw above has no iterator to release.
  const IoOwned iterator(kit, raw_iterator);
  const CfOwned statistics_key = cf_string(cf, "Statistics");
  std::vector<BlockStorageStatistics> drivers;
  // Each call hands over a new reference, and 0 ends the list. The wrapper in the loop body
  // releases the driver on every turn, also on `continue`.
  while (const IoObject raw_driver = kit.iterator_next(iterator.get())) {
    const IoOwned driver(kit, raw_driver);
    const CfOwned statistics(kit.create_property(driver.get(), statistics_key.get(), nullptr, 0));
    // Skipped, not added as zeros, so that an empty `drivers` means that no driver gave
    // statistics.
    if (statistics.get() == nullptr) {
      continue;
    }
    // Times are still in nanoseconds here, while DiskIoCounters holds milliseconds.
    drivers.push_back(BlockStorageStatistics{
        .reads = counter(cf, statistics.get(), "Operations (Read)"),
        .writes = counter(cf, statistics.get(), "Operations (Write)"),
        .read_ns = counter(cf, statistics.get(), "Total Time (Read)"),
        .write_ns = counter(cf, statistics.get(), "Total Time (Write)"),
    });
  }
  if (drivers.empty()) {
    return std::nullopt;
  }
  return sum_block_storage(drivers);
}

}  // namespace zarvo
