// The window module on Linux and other X11/Wayland desktops: the dashboard in
// a WebKitGTK web view inside a GTK 3 window. Built as its own shared object
// and loaded by window/window.cc only when a window is wanted.
//
// Everything GTK is touched on the thread that called zarvo_window_run (the
// main thread); zarvo_window_close only records the request and hands the
// closing to that thread's event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "window/download_destination.h"
#include "window/navigation_policy.h"
#include "window/window_module.h"

namespace {

constexpr const char* kTitle = "ZARVO Desktop";
constexpr int kInitialWidth = 940;
constexpr int kInitialHeight = 700;
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 420;
// Shown until the page has painted, so that the window does not flash white
// before the dark dashboard.
constexpr const char* kBackground = "#0a0c0f";

// Set once by zarvo_window_close, on any thread.
std::atomic<bool> g_close_requested{false};
// Set by zarvo_window_show before the window exists: it starts shown.
std::atomic<bool> g_show_requested{false};
// The user's close hides the window instead (zarvo_window_hide_on_close).
std::atomic<bool> g_hide_on_close{false};

// Main thread only. The open window, or null before it exists and once it has
// been destroyed.
GtkWidget* g_window = nullptr;
// The dashboard's origin: navigation elsewhere goes to the browser.
std::string g_dashboard_origin;

// WebKit's navigation decisions do not tell whether the window's page or a
// frame inside it navigates. The gesture script (below) reports each of the
// user's clicks and key presses, and in which of the two it happened; a
// navigation the user started counts as the page's only while the newest such
// report, from the last second, came from the page. Main thread only, as
// WebKit's signals are.
constexpr gint64 kGestureLifetimeUs = G_USEC_PER_SEC;
bool g_last_gesture_in_page = false;
gint64 g_last_gesture_time_us = 0;

// Runs at the start of every document, in every frame, in a script world of
// its own that the page's scripts cannot reach. Only the browser's own
// (trusted) events count: a script cannot make a gesture up.
constexpr const char* kGestureWorld = "zarvo-gesture";
constexpr const char* kGestureChannel = "zarvoGesture";
constexpr const char* kGestureScript = R"(
for (const type of ["click", "auxclick", "keydown", "submit"]) {
  window.addEventListener(type, (event) => {
    if (event.isTrusted) {
      window.webkit.messageHandlers.zarvoGesture.postMessage(window === window.top);
    }
  }, true);
}
)";

void write_error(char* error, unsigned long error_size, const std::string& text) {
  if (error != nullptr && error_size > 0) {
    std::snprintf(error, error_size, "%s", text.c_str());
  }
}

// "scheme://host:port" of an absolute URL, scheme and host in lower case and
// the scheme's default port filled in; empty when the URL has no host.
std::string origin_of(const char* url) {
  GUri* parsed = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) {
    return "";
  }
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && *host != '\0') {
    const std::string scheme = g_uri_get_scheme(parsed);  // always lower case
    int port = g_uri_get_port(parsed);
    if (port == -1) {
      port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    }
    gchar* lower_host = g_ascii_strdown(host, -1);
    origin = scheme + "://" + lower_host + ":" + std::to_string(port);
    g_free(lower_host);
  }
  g_uri_unref(parsed);
  return origin;
}

// A document the page makes itself (an empty frame, data it built), which
// loads nothing from another site.
bool is_page_made(const char* url) {
  gchar* scheme = g_uri_parse_scheme(url);
  const bool made = scheme != nullptr && (g_ascii_strcasecmp(scheme, "about") == 0 ||
                                          g_ascii_strcasecmp(scheme, "data") == 0 ||
                                          g_ascii_strcasecmp(scheme, "blob") == 0);
  g_free(scheme);
  return made;
}

void on_gesture_reported(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                         gpointer /*data*/) {
  g_last_gesture_in_page =
      jsc_value_to_boolean(webkit_javascript_result_get_js_value(result)) != FALSE;
  g_last_gesture_time_us = g_get_monotonic_time();
}

bool gesture_was_in_page() {
  return g_last_gesture_in_page &&
         g_get_monotonic_time() - g_last_gesture_time_us < kGestureLifetimeUs;
}

void watch_gestures(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-received::") + kGestureChannel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_gesture_reported), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kGestureChannel,
                                                                       kGestureWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kGestureScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kGestureWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The same launcher as the program's browser fallback: xdg-open picks the
// user's default browser. Its result is not examined. GLib closes every
// descriptor but the standard three in the child and reaps it.
void open_in_browser(const char* url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url), nullptr};
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

// The window shows the dashboard and nothing else; choose_navigation says
// what happens to a navigation. Responses (what to do with a loaded resource)
// keep WebKit's own handling.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (url == nullptr || (new_window && is_page_made(url))) {
    // A new window of a document the page made has nothing a browser could load.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const zarvo::NavigationRequest request{
      // Known for the user's own navigations only, the one kind whose choice
      // depends on it.
      .main_frame = gesture_was_in_page(),
      .user_initiated = webkit_navigation_action_is_user_gesture(action) != FALSE,
      // A document the page makes itself stays inside the page.
      .same_origin = is_page_made(url) || origin_of(url) == g_dashboard_origin,
      .new_window = new_window,
  };
  switch (zarvo::choose_navigation(request)) {
    case zarvo::NavigationChoice::load_here:
      return FALSE;
    case zarvo::NavigationChoice::open_in_browser:
      open_in_browser(url);
      break;
    case zarvo::NavigationChoice::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ------------------------------------------------------------------ downloads
// A download (the page's "Download CSV") goes to the user's Downloads folder
// under a name no file has yet, and the page is told where it went, or why
// it did not: WebKit's own choice of a destination would replace a file of
// the same name.

// Text as a JSON string, for the script that tells the page.
std::string json_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Dispatches the page's "zarvo-download" event with `detail` (JSON text).
void tell_page(WebKitDownload* download, const std::string& detail) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) {
    return;
  }
  const std::string script =
      "window.dispatchEvent(new CustomEvent('zarvo-download', {detail: " + detail + "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string user_dirs_text() {
  const char* config = g_get_user_config_dir();  // $XDG_CONFIG_HOME, else ~/.config
  gchar* text = nullptr;
  const std::string path = std::string(config != nullptr ? config : "") + "/user-dirs.dirs";
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) {
    return std::string();
  }
  std::string copy(text);
  g_free(text);
  return copy;
}

constexpr const char* kDownloadPath = "zarvo-download-path";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer /*data*/) {
  const std::filesystem::path home(g_get_home_dir());
  const std::string dirs = user_dirs_text();
  const std::filesystem::path folder = zarvo::download_folder(home, std::string_view(dirs));
  const std::filesystem::path path =
      zarvo::free_path(folder, zarvo::safe_file_name(suggested != nullptr ? suggested : ""));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_object_set_data_full(G_OBJECT(download), kDownloadPath, g_strdup(path.c_str()), g_free);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer /*data*/) {
  g_object_set_data(G_OBJECT(download), "zarvo-download-failed", GINT_TO_POINTER(1));
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
  const std::filesystem::path file(path != nullptr ? path : "");
  tell_page(download, "{\"ok\": false, \"name\": " + json_quoted(file.filename().string()) +
                          ", \"error\": " + json_quoted(error != nullptr ? error->message : "") +
                          "}");
}

void on_download_finished(WebKitDownload* download, gpointer /*data*/) {
  if (g_object_get_data(G_OBJECT(download), "zarvo-download-failed") != nullptr) {
    return;
  }
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPath));
  const std::filesystem::path file(path != nullptr ? path : "");
  const std::filesystem::path folder = file.parent_path();
  const bool home = folder == std::filesystem::path(g_get_home_dir());
  tell_page(download, "{\"ok\": true, \"name\": " + json_quoted(file.filename().string()) +
                          ", \"folder\": " +
                          json_quoted(home ? "your home folder" : folder.filename().string()) +
                          ", \"path\": " + json_quoted(file.string()) + "}");
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download,
                         gpointer /*data*/) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

void on_destroy(GtkWidget* /*window*/, gpointer /*data*/) {
  g_window = nullptr;
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

// The window manager's close button: hides the window instead while asked to.
gboolean on_delete(GtkWidget* window, GdkEvent* /*event*/, gpointer /*data*/) {
  if (g_hide_on_close.load() && !g_close_requested.load()) {
    gtk_widget_hide(window);
    return TRUE;
  }
  return FALSE;  // the default: the window is destroyed
}

gboolean show_on_main_thread(gpointer /*data*/) {
  if (g_window != nullptr) {
    gtk_widget_show_all(g_window);
    gtk_window_present(GTK_WINDOW(g_window));
  }
  return G_SOURCE_REMOVE;
}

gboolean close_on_main_thread(gpointer /*data*/) {
  if (g_window != nullptr) {
    gtk_widget_destroy(g_window);  // "destroy" ends the event loop
  }
  return G_SOURCE_REMOVE;
}

// WebKit gives the page the locale's name as its language, and the C and
// POSIX locales' "C" is no language tag: the page's Intl formatters throw on
// it. Such a locale says nothing about the user's language, so English, as a
// browser would choose.
void set_page_language() {
  const gchar* const* names = g_get_language_names();
  std::string first = names[0] != nullptr ? names[0] : "C";
  first = first.substr(0, first.find_first_of(".@"));
  if (first == "C" || first == "POSIX") {
    const gchar* languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);
  }
}

void paint_background(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA colour;
  gdk_rgba_parse(&colour, kBackground);
  webkit_web_view_set_background_color(view, &colour);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

extern "C" int zarvo_window_run(const char* url, int start_hidden, char* error,
                                unsigned long error_size) {
  if (g_close_requested.load()) {
    return 0;  // asked to close before the window was even made
  }
  // GTK would otherwise switch every locale category to the user's, and with
  // LC_NUMERIC a decimal comma could reach the program's number texts.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* display = x11 != nullptr ? x11 : wayland != nullptr ? wayland : "(none named)";
    write_error(error, error_size, std::string("cannot open the display ") + display);
    return 1;
  }
  g_dashboard_origin = origin_of(url);
  set_page_language();  // before the web view starts the page's process

  GtkWidget* view_widget = webkit_web_view_new();
  if (view_widget == nullptr || !WEBKIT_IS_WEB_VIEW(view_widget)) {
    write_error(error, error_size, "cannot create the web view");
    return 1;
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  // The dashboard is text and a few 2D canvases, which WebKit paints quickly without its GPU
  // compositor; starting the compositor's GL (a software one where there is no GPU) held the
  // first paint back by about half a second.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kInitialWidth, kInitialHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  // The minimum is the web view's size request, which GTK also hands to the
  // window manager as the window's minimum size.
  gtk_widget_set_size_request(view_widget, kMinimumWidth, kMinimumHeight);
  paint_background(window, view);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  watch_gestures(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(webkit_web_view_get_context(view), "download-started",
                   G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_window = window;

  webkit_web_view_load_uri(view, url);
  if (start_hidden == 0 || g_show_requested.load()) {
    gtk_widget_show_all(window);
  } else {
    // Laid out but not mapped, so that a later show is quick.
    gtk_widget_realize(window);
  }
  // A close requested from here on is queued on the event loop; one requested
  // before is seen here.
  if (!g_close_requested.load()) {
    gtk_main();
  }
  if (g_window != nullptr) {
    gtk_widget_destroy(g_window);
  }
  return 0;
}

extern "C" void zarvo_window_show(void) {
  g_show_requested.store(true);
  g_idle_add_full(G_PRIORITY_HIGH, show_on_main_thread, nullptr, nullptr);
}

extern "C" void zarvo_window_hide_on_close(int hide) { g_hide_on_close.store(hide != 0); }

extern "C" void zarvo_window_close(void) {
  g_close_requested.store(true);
  // The default main context is the one gtk_main runs; adding a source to it
  // is safe from any thread and wakes the loop. High priority, so that a busy
  // page cannot hold the close back.
  g_idle_add_full(G_PRIORITY_HIGH, close_on_main_thread, nullptr, nullptr);
}
