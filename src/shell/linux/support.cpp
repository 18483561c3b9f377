/*
 * Converts between GTK's terms and the platform types, and turns errors and JSON into plain text.
 * The functions keep no state between calls; what matters is who frees what, as the GLib calls
 * hand over or copy their data.
 */
#include "shell/linux/support.hpp"

#include <algorithm>
#include <cstdio>

namespace pelvorn::shell::gtk {

namespace {

// At scale 2 a 1920x1080 monitor at x 1920 becomes 3840x2160 at x 3840. A negative size is raised
// to 0, as it would turn into a huge unsigned number.
platform::PhysicalRect physical_rect(const GdkRectangle& r, int scale) {
  return {{r.x * scale, r.y * scale},
          {static_cast<std::uint32_t>(std::max(0, r.width * scale)),
           static_cast<std::uint32_t>(std::max(0, r.height * scale))}};
}

}  // namespace

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string dump_json(const nlohmann::json& j) {
  // One line of pure ASCII: other characters are escaped, and invalid UTF-8 is replaced where the
  // default handler would throw.
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string take_error_message(GError* error) {
  if (!error) return "unknown error";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

platform::Monitor to_monitor(GdkMonitor* m) {
  platform::Monitor out;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  out.bounds = physical_rect(geometry, scale);
  out.work_area = physical_rect(work, scale);
  out.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  return out;
}

GdkPixbuf* pixbuf_from_icon(const platform::Icon& icon) {
  // The product is computed in size_t so that large sides do not wrap in 32 bits; 16x16 needs 1024
  // bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  // Copies the pixels, so the pixbuf does not depend on the icon's lifetime.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace pelvorn::shell::gtk
