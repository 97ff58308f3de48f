// Helpers of the serial port tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "collectors/reading.h"
#include "collectors/serial_collector.h"
#include "common/json_text.h"
#include "settings/agent_settings.h"

namespace zarvo {

inline std::string as_json(const Reading& reading) { return to_json_text(Json(reading)); }

// The collector as the worker calls it, with the settings typed by the table of keys.
inline Reading collect_serial(const JsonObject& settings) {
  return collect_serial(read_agent_settings(settings));
}

// The reading holds "serial_error" alone; returns its text.
inline std::string only_error(const Reading& reading, const std::string& label) {
  const Json* error = reading.find("serial_error");
  if (reading.size() != 1 || error == nullptr || !error->is_text()) {
    ADD_FAILURE() << label << ": " << as_json(reading);
    return {};
  }
  return error->as_text();
}

}  // namespace zarvo
