// What a window uncovers is drawn again. On an X server without a
// compositing manager nothing keeps a picture of a covered window: when a
// widget above the main window moves away or hides, the X server clears the
// uncovered area to the main window's ground and the main window's view must
// draw its page there again. Read back from the screen, with the web engine
// set up as the program sets it up.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "shell/linux/app.hpp"

namespace pelvorn::shell::gtk {
namespace {

// The program's engine setup is read once a process, before the first view.
class EngineSetUp final : public ::testing::Environment {
 public:
  void SetUp() override { set_engine_environment(); }
};
[[maybe_unused]] ::testing::Environment* const kEngineSetUp = ::testing::AddGlobalTestEnvironment(new EngineSetUp);

struct Colour {
  std::uint8_t r, g, b;
  bool operator==(const Colour&) const = default;
};
constexpr Colour kGround{0x0b, 0x10, 0x18};  // the window's own ground
constexpr Colour kPage{0xc8, 0x28, 0x5a};
constexpr Colour kWidgetPage{0x28, 0xc8, 0x5a};

const unsigned char kMainPage[] = "<!doctype html><body style='margin:0;background:#c8285a'>";
const unsigned char kWidget[] = "<!doctype html><body style='margin:0;background:#28c85a'>";
const platform::EmbeddedAsset kAssets[] = {
    {"/index.html", kMainPage, sizeof(kMainPage) - 1, false},
    {"/widget.html", kWidget, sizeof(kWidget) - 1, false},
};

struct Rect {
  int x, y, width, height;
};

// How many pixels of the screen's rectangle are not of the colour.
int pixels_not(Rect r, Colour c) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
  if (!shot) return r.width * r.height;
  const int stride = gdk_pixbuf_get_rowstride(shot), step = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  int other = 0;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const guchar* p = pixels + y * stride + x * step;
      if (Colour{p[0], p[1], p[2]} != c) ++other;
    }
  }
  g_object_unref(shot);
  return other;
}

// Runs the loop until the rectangle shows only the colour, at most `limit`;
// answers how many pixels are still of another colour.
int wait_for(Rect r, Colour c, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gdk_display_sync(gdk_display_get_default());
    const int other = pixels_not(r, c);
    if (other == 0 || std::chrono::steady_clock::now() > end) return other;
    g_usleep(20000);
  }
}

TEST(GtkRepaint, WhatAWidgetUncoversOnTheMainWindowIsDrawnAgain) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  platform::ShellConfig config;
  config.assets = kAssets;
  config.main_window.background = platform::Rgba{kGround.r, kGround.g, kGround.b, 0xff};
  auto app = std::make_shared<GtkApp>(std::move(config));
  std::string error;
  ASSERT_TRUE(app->init(error)) << error;

  const Rect main{100, 100, 400, 300};
  platform::WindowDefinition def;
  def.label = "main";
  def.inner_size = {static_cast<double>(main.width), static_cast<double>(main.height)};
  def.position = platform::PhysicalPosition{main.x, main.y};
  def.decorations = false;
  def.background = app->config().main_window.background;
  ASSERT_TRUE(app->create_window(def));
  // A first page may wait for its web process to start.
  ASSERT_EQ(wait_for(main, kPage, std::chrono::seconds(30)), 0) << "the main window's page is not drawn";

  // A widget as the program makes one: frameless and see-through.
  const Rect over{180, 160, 200, 120};
  platform::WindowDefinition widget;
  widget.label = "widget-traffic";
  widget.url = "widget.html";
  widget.inner_size = {static_cast<double>(over.width), static_cast<double>(over.height)};
  widget.position = platform::PhysicalPosition{over.x, over.y};
  widget.decorations = false;
  widget.transparent = true;
  widget.background = platform::Rgba{0, 0, 0, 0};
  widget.visible = false;
  auto window = app->create_window(widget);
  ASSERT_TRUE(window) << window.error();

  struct Case {
    const char* what;
    platform::ShellResult (*leave)(platform::Window&);
  };
  const Case cases[] = {
      {"moved off the main window",
       [](platform::Window& w) { return w.set_position(platform::PhysicalPosition{700, 500}); }},
      {"hidden", [](platform::Window& w) { return w.hide(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE((*window)->set_position(platform::PhysicalPosition{over.x, over.y}));
    ASSERT_TRUE((*window)->show());
    ASSERT_EQ(wait_for(over, kWidgetPage, std::chrono::seconds(30)), 0) << "the widget is not drawn";
    ASSERT_TRUE(c.leave(**window));
    // Drawn again at once; a hole stays for good, so a few seconds tell.
    EXPECT_EQ(wait_for(over, kPage, std::chrono::seconds(3)), 0)
        << "of " << over.width * over.height << " pixels, "
        << over.width * over.height - pixels_not(over, kGround) << " show the bare ground";
  }
  app->shut_down();
}

}  // namespace
}  // namespace pelvorn::shell::gtk
