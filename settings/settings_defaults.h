// The settings' defaults: what a first start writes, and what every reader of
// a setting uses when the key is missing. Change a default here and nowhere
// else.
#pragma once

#include <cstdint>
#include <string_view>

#include "settings/settings_types.h"

namespace zarvo {

// The backends the sampling worker knows, as the "backend" setting names them.
inline constexpr std::string_view HOST_BACKEND = "psutil";
inline constexpr std::string_view SERIAL_BACKEND = "serial";

// The hosted inference service's base address, without a "/" at its end.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.zarvo.example";
inline constexpr std::string_view DEFAULT_SERVICE = "voltmere";
// No key: the local-metrics worker runs.
inline constexpr std::string_view DEFAULT_API_KEY = "";
inline constexpr std::string_view DEFAULT_BACKEND = HOST_BACKEND;
// Seconds between two inferences.
inline constexpr int64_t DEFAULT_INFER_INTERVAL = 300;
// Readings a second; a whole number, so that the settings file shows 1.
inline constexpr int64_t DEFAULT_SAMPLE_HZ = 1;

// Days the history on disk keeps its per-minute figures and inference
// results; 0 keeps no history on disk, only the last minutes in memory.
inline constexpr int64_t DEFAULT_HISTORY_DAYS = 30;
inline constexpr int64_t MOST_HISTORY_DAYS = 3650;

// The serial instrument: its port, line speed, read time-out in seconds and
// the command written before each read (empty: none).
inline constexpr std::string_view DEFAULT_SERIAL_PORT = "/dev/ttyUSB0";
inline constexpr int64_t DEFAULT_SERIAL_BAUD = 9600;
inline constexpr double DEFAULT_SERIAL_TIMEOUT = 2.0;
inline constexpr std::string_view DEFAULT_SERIAL_READ_CMD = "";
// Names for the instrument's channels, "temperature °C, pressure kPa"
// (serial_channels.h); empty: each is known by its key, ch0, ch1, ...
inline constexpr std::string_view DEFAULT_SERIAL_CHANNELS = "";
// The widest serial settings a port accepts (Asio takes the line speed as an
// unsigned int; the longest time-out keeps the deadlines, nanoseconds on the
// steady clock, far from overflowing). The page refuses what lies beyond, as
// the port's open() does.
inline constexpr int64_t FASTEST_SERIAL_BAUD = 4294967295;
inline constexpr double LONGEST_SERIAL_TIMEOUT_SECONDS = 1e9;

// The dashboard's port; 0: a free port, chosen anew at every start.
inline constexpr int64_t DEFAULT_DASHBOARD_PORT = 0;
inline constexpr int64_t HIGHEST_TCP_PORT = 65535;

// The local users who, besides the program's own user, are served the
// dashboard's /metrics and nothing else (a metrics scraper under an account
// of its own): user names separated by commas. Empty: nobody else.
inline constexpr std::string_view DEFAULT_METRICS_USERS = "";

// Remote write to a central Prometheus: the receiver's address (empty: no
// sending), the seconds between two sends, the labels added to every series
// ("name=value, ..."), the bearer token (empty: none) and the hours back that
// the readings missed during an outage are sent once the receiver answers.
inline constexpr std::string_view DEFAULT_REMOTE_WRITE_URL = "";
inline constexpr int64_t DEFAULT_REMOTE_WRITE_INTERVAL = 15;
inline constexpr int64_t LONGEST_REMOTE_WRITE_INTERVAL = 3600;
inline constexpr std::string_view DEFAULT_REMOTE_WRITE_LABELS = "";
inline constexpr std::string_view DEFAULT_REMOTE_WRITE_TOKEN = "";
inline constexpr int64_t DEFAULT_REMOTE_WRITE_BACKFILL_HOURS = 24;
inline constexpr int64_t MOST_REMOTE_WRITE_BACKFILL_HOURS = 24 * 30;

// Living in the tray: closing the window only hides it, and the program
// starts with its window hidden; both only while a status icon is shown.
inline constexpr bool DEFAULT_CLOSE_TO_TRAY = false;
inline constexpr bool DEFAULT_START_HIDDEN = false;

// Every reading scored for how unusual it is, on this computer (anomaly/),
// flagged from this score on (0 to 1). The threshold is the one chosen on
// bench/anomaly_quality.cc's labelled set: it keeps normal readings flagged
// well under 0.5 % on instrument-like series and still flags the injected
// spikes, shifts, stuck values and changes of noise within 10 readings.
inline constexpr bool DEFAULT_LOCAL_DETECTION = true;
inline constexpr double DEFAULT_ANOMALY_THRESHOLD = 0.7;
// Without a usable API key the local-metrics worker reads the host once a
// second; with this, the configured backend (an instrument too) at sample_hz,
// sending nothing.
inline constexpr bool DEFAULT_SAMPLE_WITHOUT_KEY = false;

}  // namespace zarvo
