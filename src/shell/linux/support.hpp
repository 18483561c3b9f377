#pragma once
// Small pieces every part of the GTK shell uses: the log line, JSON text,
// monitors and icons in GTK's terms.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace pelvorn::shell::gtk {

void log_line(const std::string& line);
std::string dump_json(const nlohmann::json& j);
// The message of a GLib error ("unknown error" when there is none); frees it.
std::string take_error_message(GError* error);
platform::Monitor to_monitor(GdkMonitor* monitor);
// None (null) when the image is incomplete; the caller owns the result.
GdkPixbuf* pixbuf_from_icon(const platform::Icon& icon);

}  // namespace pelvorn::shell::gtk
