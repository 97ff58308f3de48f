#include "desktop/login_item_texts.h"

namespace zarvo {
namespace {

// Characters that make the Exec line's argument need double quotes.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside the double quotes these four keep their literal meaning only after a backslash.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

std::string quote_exec_argument(std::string_view argument) {
  if (argument.find_first_of(kExecReserved) == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  for (const char c : argument) {
    if (contains(kEscapedInQuotes, c)) {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// "%" introduces field codes such as %f in an Exec line; a literal one is doubled.
std::string double_percent_signs(std::string_view text) {
  std::string doubled;
  for (const char c : text) {
    doubled += c;
    if (c == '%') {
      doubled += '%';
    }
  }
  return doubled;
}

// The desktop entry file format reads every value with these escapes first,
// before the Exec line is split into arguments.
std::string escape_string_value(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string escape_xml_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string desktop_entry_exec(std::string_view exe_path) {
  return escape_string_value(double_percent_signs(quote_exec_argument(exe_path)));
}

std::string desktop_entry_text(std::string_view exe_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=ZARVO Desktop\n"
         "Exec=" +
         desktop_entry_exec(exe_path) +
         "\n"
         "Hidden=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string launch_agent_plist(std::string_view exe_path) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>Label</key><string>" +
         std::string(LAUNCH_AGENT_LABEL) +
         "</string>\n"
         "<key>ProgramArguments</key><array><string>" +
         escape_xml_text(exe_path) +
         "</string></array>\n"
         "<key>RunAtLoad</key><true/>\n"
         "</dict></plist>";
}

std::string run_value_data(std::string_view exe_path) {
  std::string data = "\"";
  data += exe_path;
  data += '"';
  return data;
}

bool desktop_entry_names_program(std::string_view entry_text, std::string_view exe_path) {
  const std::string ours = desktop_entry_exec(exe_path);
  bool in_entry_group = false;
  while (!entry_text.empty()) {
    const size_t end = entry_text.find('\n');
    std::string_view line = entry_text.substr(0, end);
    entry_text = end == std::string_view::npos ? std::string_view() : entry_text.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with('[')) {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_entry_group || equals == std::string_view::npos) {
      continue;
    }
    std::string_view name = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (name.ends_with(' ') || name.ends_with('\t')) {
      name.remove_suffix(1);
    }
    while (value.starts_with(' ') || value.starts_with('\t')) {
      value.remove_prefix(1);
    }
    if (name == "Exec") {
      return value == ours;
    }
  }
  return false;
}

bool launch_agent_names_program(std::string_view plist_text, std::string_view exe_path) {
  const std::string ours =
      "<key>ProgramArguments</key><array><string>" + escape_xml_text(exe_path) + "</string>";
  return plist_text.find(ours) != std::string_view::npos;
}

}  // namespace zarvo
