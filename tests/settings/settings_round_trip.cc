// settings-round-trip FILE [SAVED]: reads the settings file FILE as the
// program does at start-up and prints the settings as JSON text on stdout;
// with SAVED, then writes them there as a save from the dashboard does.
// A file that start-up refuses, or settings that cannot be saved, end with
// the description on stderr and status 1.
#include <clocale>
#include <cstdio>
#include <filesystem>

#include "common/json_text.h"
#include "settings/load_settings.h"
#include "settings/settings_writer.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: settings-round-trip FILE [SAVED]\n", stderr);
    return 2;
  }
  // As the program: the settings file is in the locale's character encoding.
  std::setlocale(LC_CTYPE, "");
  try {
    const zarvo::Settings settings = zarvo::load_settings(argv[1]);
    std::puts(zarvo::to_json_text(zarvo::Json(settings)).c_str());
    if (argc == 3) {
      zarvo::write_settings(argv[2], settings);
    }
  } catch (const zarvo::SettingsError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
