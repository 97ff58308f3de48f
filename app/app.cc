#include "app/app.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <variant>

#include "agent/agent.h"
#include "agent/agent_dashboard.h"
#include "app/command_line.h"
#include "app/dashboard_port.h"
#include "app/remote_write_setup.h"
#include "app/history_setup.h"
#include "app/logging_setup.h"
#include "app/signal_watcher.h"
#include "app/single_instance.h"
#include "common/log.h"
#include "desktop/data_folder.h"
#include "desktop/exe_path.h"
#include "desktop/instance_lock.h"
#include "http/handler.h"
#include "http/metrics_text.h"
#include "server/dashboard_server.h"
#include "settings/atomic_file.h"
#include "settings/settings.h"
#include "store/history_store.h"
#include "tray/status_icon.h"
#include "window/window.h"

namespace zarvo {

namespace {

constexpr const char* kWindowModule = "zarvo-desktop-window.so";
// How long the start waits for the desktop to take the status icon (or say it
// has no tray) before it decides on close_to_tray and start_hidden.
constexpr std::chrono::milliseconds kTraySettleWait{1500};

// A start-up failure: its description goes to standard error, not the log.
int fail_start(const std::string& description) {
  std::cerr << "zarvo-desktop: " << description << std::endl;
  return 1;
}

}  // namespace

int run_app(const std::vector<std::string>& args) {
  // 1. Command line.
  CommandLineResult parsed = parse_command_line(args);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text << std::flush;
    return exit->status;
  }
  const CommandLineOptions& options = std::get<CommandLineOptions>(parsed);

  // One instance per user: a second start shows the first and ends (a
  // headless one only finds it), before it logs, binds or reads anything.
  InstanceClaim claim;
  try {
    claim = claim_instance(get_data_folder() / kInstanceLockFileName,
                           options.no_window ? ShowRunning::no : ShowRunning::yes);
  } catch (const std::exception& failure) {
    return fail_start(failure.what());
  }
  if (claim.running_port != 0) {
    std::cerr << "ZARVO Desktop is already running: http://127.0.0.1:" << claim.running_port
              << std::endl;
    return 0;
  }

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
  const auto warn_unguarded = [](const std::string& cause) {
    logger().warn("{}; a second start will not find this one", cause);
  };
  if (!claim.unguarded.empty()) {
    warn_unguarded(claim.unguarded);
  }

  // 5-7. Settings, and the agent that shows them before any worker has run.
  std::shared_ptr<Agent> agent;
  try {
    StartupSettings chosen = select_startup_settings(options.config);
    agent = Agent::create({.settings = std::move(chosen.settings),
                           .settings_path = chosen.path.string(),
                           .settings_source = chosen.source.string(),
                           .log_path = log_path});
  } catch (const std::exception& failure) {
    return fail_start(failure.what());
  }
  logger().info("Config: {}", agent->settings_path());
  // Saves that a kill interrupted leave their temporary files behind.
  remove_stale_temp_files(agent->settings_path());

  // What a signal, the tray's Quit and the page's Quit do: the wait loops wake
  // on the stop request, and the window, which holds the main thread, is closed.
  const auto stop_in_order = [agent] {
    agent->request_stop();
    close_window();
  };

  // 8. Dashboard server. The history on disk is opened once the server
  // answers, so that its first answer does not wait for the file; until then
  // the history routes wait for it.
  const auto dashboard = std::make_shared<AgentDashboard>(agent);
  // Remote write sends the series of /metrics, its own figures among them.
  const std::shared_ptr<RemoteWriter> remote_writer = start_remote_write(
      *agent->agent_settings(), agent, [dashboard] { return metric_samples(dashboard->metrics()); },
      get_data_folder() / kRemoteWriteRecordFileName);
  if (remote_writer) {
    dashboard->show_remote_write([remote_writer] {
      const RemoteWriteStatus status = remote_writer->status();
      return MetricsSnapshot::RemoteWrite{status.samples, status.failures,
                                          status.last_success_time};
    });
  }
  std::unique_ptr<DashboardServer> server;
  try {
    // Bound first: the handler needs the port the system chose.
    server = std::make_unique<DashboardServer>(
        choose_dashboard_port(options.port, *agent->agent_settings()));
    // A headless run shows nothing: it is asked to show by a start with a
    // window, which it answers without opening a browser.
    dashboard->use_program_controls(
        {.quit = stop_in_order,
         .show_dashboard = [url = server->url(), headless = options.no_window] {
           if (!headless) {
             show_dashboard(url);
           }
         }});
    const auto handler = std::make_shared<const Handler>(server->port(), resource_dir(), dashboard);
    server->start([handler](const HttpRequest& request) { return handler->handle(request); },
                  agent->agent_settings()->metrics_users,
                  [handler](const HttpRequest& request) { return handler->lane(request); });
    // Only once it answers: a start that finds the port asks it at once.
    if (claim.lock) {
      try {
        claim.lock->record(server->port());
      } catch (const std::runtime_error& failure) {
        warn_unguarded(failure.what());
      }
    }
  } catch (const std::exception& failure) {
    return fail_start(failure.what());
  }
  // While the server answers already, before the first reading and before
  // the dashboard is announced, so that whoever waits for that line finds
  // the history's files in place. Without the store the program keeps the
  // last minutes in memory, so no failure here stops the start.
  dashboard->use_history_store(
      open_history_store(*agent->agent_settings(), get_data_folder() / kHistoryFileName));
  agent->use_anomaly_state(get_data_folder() / kAnomalyStateFileName);
  const std::string url = server->url();
  logger().info("Dashboard: {}", url);

  // 9. Worker.
  agent->start_worker();

  // 10. Stop handler: a signal ends every run mode. Never destroyed, since
  // main ends the process with _Exit: the handlers stay until the very end, so
  // a second signal during the stop takes this same path instead of its
  // default effect, which would end the process with it.
  new SignalWatcher(stop_in_order);

  // The status icon, beside the window or the browser (a headless run has
  // none). Closing to the tray and starting hidden need it: without it the
  // window behaves as by default, so that no one is left with an agent they
  // cannot see.
  std::unique_ptr<StatusIcon> status_icon;
  bool icon_shown = false;
  const bool close_to_tray = agent->agent_settings()->close_to_tray;
  const bool start_hidden = agent->agent_settings()->start_hidden;
  if (!options.no_window) {
    TrayActions actions;
    actions.open_dashboard = [url] { show_dashboard(url); };
    actions.set_paused = [dashboard](bool paused) { dashboard->set_sampling_paused(paused); };
    actions.quit = stop_in_order;
    actions.shown_changed = [url, close_to_tray, start_hidden](bool shown) {
      set_window_hides_on_close(close_to_tray && shown);
      if (!shown && (close_to_tray || start_hidden)) {
        show_dashboard(url);  // the tray went away: a hidden window would be out of reach
      }
    };
    status_icon = start_status_icon(
        [agent] {
          const AgentState state = agent->state();
          return TrayFacts{.last_inference = state.last_inference,
                           .last_inference_time = agent->inference_tally().last_time(),
                           .latest_reading = state.latest_reading,
                           .holding_alerts = agent->holding_alerts(),
                           .paused = state.paused};
        },
        std::move(actions));
    icon_shown = status_icon->wait_until_settled(kTraySettleWait);
    if ((close_to_tray || start_hidden) && !icon_shown) {
      logger().info("close_to_tray and start_hidden ignored: no status icon in the tray");
    }
    set_window_hides_on_close(close_to_tray && icon_shown);
  }

  // 11. Run mode.
  if (options.no_window) {
    logger().info("Headless. Ctrl+C to stop.");
    agent->wait_for_stop();
  } else {
    bool window_closed = false;
    try {
      window_closed = open_window(url, get_exe_path().parent_path() / kWindowModule,
                                  {.start_hidden = start_hidden && icon_shown});
    } catch (const std::exception& failure) {
      return fail_start(failure.what());
    }
    if (!window_closed) {
      logger().info("Browser mode. Ctrl+C to stop.");
      agent->wait_for_stop();
    }
  }

  // 12. Stop.
  agent->request_stop();
  if (remote_writer) {
    remote_writer->stop();  // a send in flight holds the stop 2 s at most
  }
  status_icon.reset();  // before the server: a click on it could still ask for the dashboard
  server->stop();
  // After the server, its only reader: writes the last batch.
  agent->close_history_store();
  agent->save_anomaly_state();
  return 0;
}

}  // namespace zarvo
