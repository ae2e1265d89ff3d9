// The reference for the window's start-up figures: a bare GTK window with a
// WebKit view loading an empty page, nothing else. Prints the Unix time in
// milliseconds of the page's first painted frame, then stays open for
// `hold` seconds (so its memory can be read) and quits.
//
//   bench_bare_webkit [hold seconds]

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><title></title></head><body><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => { document.title = String(Date.now()); }));"
    "</script></body></html>";

guint hold_seconds = 3;

void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  if (!title || !*title) return;
  std::printf("[bare] painted %s\n", title);
  std::fflush(stdout);
  g_timeout_add_seconds(hold_seconds, [](gpointer w) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  }, window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) hold_seconds = static_cast<guint>(std::atoi(argv[1]));
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 0;
}
