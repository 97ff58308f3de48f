#include "app/app.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <variant>

#include "agent/agent.h"
#include "agent/config_save.h"
#include "app/command_line.h"
#include "app/dashboard_port.h"
#include "app/logging_setup.h"
#include "app/resource_dir.h"
#include "app/signal_watcher.h"
#include "common/log.h"
#include "dashboard/handler.h"
#include "dashboard/http_server.h"
#include "dashboard/metrics_text.h"
#include "dashboard/window.h"
#include "desktop/exe_path.h"
#include "desktop/log_folder.h"
#include "desktop/login_item.h"
#include "settings/atomic_file.h"
#include "settings/settings.h"

namespace zarvo {

namespace {

constexpr const char* kWindowModule = "zarvo-desktop-window.so";

// A start-up failure: its description goes to standard error, not the log.
int fail_start(const std::string& description) {
  std::cerr << "zarvo-desktop: " << description << std::endl;
  return 1;
}

// The headless and browser modes' wait. The signal watcher sets the stop
// request, so waiting on it wakes at once instead of testing every second.
void wait_for_stop(Agent& agent) { agent.shutdown_event.wait(); }

}  // namespace

int run_app(const std::vector<std::string>& args) {
  // 1. Command line.
  CommandLineResult parsed = parse_command_line(args);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text << std::flush;
    return exit->status;
  }
  const CommandLineOptions& options = std::get<CommandLineOptions>(parsed);

  // 2-4. Logging and the start lines.
  setup_console_logging(options.verbose);
  std::string log_path;
  try {
    log_path = setup_file_logging();
  } catch (const std::exception& failure) {
    return fail_start(failure.what());
  }
  logger().info("ZARVO Desktop v{} starting", APP_VERSION);
  logger().info("Log: {}", log_path);

  // 5-6. Settings.
  std::shared_ptr<Agent> agent = Agent::create();
  try {
    StartupSettings chosen = select_startup_settings(options.config);
    agent->current_config.replace(std::move(chosen.settings));
    agent->current_config_path = chosen.path.string();
  } catch (const std::exception& failure) {
    return fail_start(failure.what());
  }
  logger().info("Config: {}", agent->current_config_path);
  // Saves that a kill interrupted leave their temporary files behind.
  remove_stale_temp_files(agent->current_config_path);

  // 7. What the state shows before any worker has run.
  {
    std::shared_ptr<const Settings> settings = agent->current_config.snapshot();
    const Json* api_url = settings->find("api_url");
    MutexLock lock(agent->state_lock);
    agent->agent_state.log_path = log_path;
    agent->agent_state.config_path = agent->current_config_path;
    agent->agent_state.api_url = api_url != nullptr ? *api_url : Json("");
  }

  // 8. Dashboard server.
  std::unique_ptr<DashboardServer> server;
  try {
    // The handler needs the port the system chose, which is known once the
    // socket is bound: it is set before the server starts serving.
    auto handler = std::make_shared<std::shared_ptr<const Handler>>();
    server = std::make_unique<DashboardServer>(
        choose_dashboard_port(options.port, *agent->current_config.snapshot()),
        [handler](const HttpRequest& request) { return (*handler)->handle(request); });
    HandlerContext context;
    context.port = server->port();
    context.resource_dir = resource_dir();
    context.state_json = [agent] { return agent->state_json(); };
    context.history_json = [agent] {
      return agent->history.to_json(ReadingHistory::Clock::now());
    };
    context.metrics_text = [agent] {
      const MetricsFigures figures{.inference_errors = agent->inference_tally.errors(),
                                   .last_inference_time = agent->inference_tally.last_time()};
      return metrics_text(agent->state_snapshot().as_object(), figures);
    };
    context.actions.save_config = [agent](const std::string& key, const std::string& service) {
      save_api_settings(agent, key, service);
    };
    context.actions.set_startup_enabled = [](bool enabled) { set_startup_enabled(enabled); };
    context.actions.open_log_folder = [] { open_log_folder(get_log_folder()); };
    *handler = std::make_shared<const Handler>(std::move(context));
  } catch (const std::exception& failure) {
    return fail_start(failure.what());
  }
  server->start();
  const std::string url = server->url();
  logger().info("Dashboard: {}", url);

  // 9. Worker.
  start_agent(agent);

  // 10. Stop handler. A signal ends every run mode: the wait loops wake on the
  // stop request, and the window, which holds the main thread, is closed.
  // Never destroyed, since main ends the process with _Exit: the handlers stay
  // until the very end, so a second signal during the stop takes this same
  // path instead of its default effect, which would end the process with it.
  new SignalWatcher([agent] {
    agent->shutdown_event.set();
    close_window();
  });

  // 11. Run mode.
  if (options.no_window) {
    logger().info("Headless. Ctrl+C to stop.");
    wait_for_stop(*agent);
  } else {
    bool window_closed = false;
    try {
      window_closed = open_window(url, get_exe_path().parent_path() / kWindowModule);
    } catch (const std::exception& failure) {
      return fail_start(failure.what());
    }
    if (!window_closed) {
      logger().info("Browser mode. Ctrl+C to stop.");
      wait_for_stop(*agent);
    }
  }

  // 12. Stop.
  agent->shutdown_event.set();
  server->stop();
  return 0;
}

}  // namespace zarvo
