// The web engine's own cost, for the program's measurements to stand
// beside: one bare WebKitGTK window, set up as the program sets up its
// engine, whose page changes the colour of one 8-px square every N ms (or
// never). What it costs a second is the least any page of the program can
// cost when it draws that often; scripts/measure-idle runs it as its
// "engine-*" states in the same run as the program. --html shows a page of
// one's own instead (what a way of drawing costs, before the program uses
// it).
//
//   ui_engine_page [--every MS | --html FILE] [--size WxH]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "shell/linux/app.hpp"

namespace {

struct Options {
  long every_ms = 0;
  std::string html_file;
  int width = 1040;
  int height = 640;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--every" && i + 1 < argc) {
      char* end = nullptr;
      options.every_ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || options.every_ms < 0) return false;
    } else if (arg == "--html" && i + 1 < argc) {
      options.html_file = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
          options.height <= 0)
        return false;
    } else {
      return false;
    }
  }
  return true;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

std::string page(long every_ms) {
  std::string html =
      "<!doctype html><html><body style=\"margin:0;background:#0b1220\">"
      "<div id=\"square\" style=\"width:8px;height:8px;background:#2dd4bf\"></div>";
  if (every_ms > 0) {
    html += "<script>let lit = false; setInterval(() => { lit = !lit; "
            "square.style.background = lit ? '#5eead4' : '#2dd4bf'; }, " +
            std::to_string(every_ms) + ");</script>";
  }
  return html + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--every MS | --html FILE] [--size WxH]\n", argv[0]);
    return 2;
  }
  std::string html;
  if (options.html_file.empty()) {
    html = page(options.every_ms);
  } else if (!read_file(options.html_file, html)) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], options.html_file.c_str());
    return 2;
  }
  pelvorn::shell::gtk::set_engine_environment();
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "engine page");
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
