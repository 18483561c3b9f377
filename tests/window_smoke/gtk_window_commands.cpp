// The window-command table every shell answers alike, run on the GTK shell
// under a private X server.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "shell/linux/app.hpp"
#include "shell/linux/gtk_shell.hpp"
#include "shell/window_commands.hpp"
#include "support/window_command_cases.hpp"

namespace pelvorn::shell::gtk {
namespace {

class GtkDriver final : public pelvorn::testing::WindowCommandDriver {
 public:
  explicit GtkDriver(std::shared_ptr<GtkApp> app) : app_(std::move(app)) {}
  bool open(const platform::WindowDefinition& def) override { return app_->create_window(def).has_value(); }
  pelvorn::testing::CommandReply invoke(const std::string& caller, const std::string& command,
                                        const std::string& args) override {
    return pelvorn::testing::invoke_shell_command(*app_, *app_, app_->config(), caller, command, args,
                                                  [this] { settle(); });
  }
  void settle() override {
    // What is posted runs, and the X server has answered the requests.
    for (int round = 0; round < 5; ++round) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gdk_display_sync(gdk_display_get_default());
      g_usleep(10000);
    }
  }

 private:
  std::shared_ptr<GtkApp> app_;
};

TEST(WindowCommandTable, TheGtkShellAnswersEveryCase) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  platform::ShellConfig config;
  config.version = "1.2.3";
  auto app = std::make_shared<GtkApp>(std::move(config));
  std::string error;
  ASSERT_TRUE(app->init(error)) << error;
  // The last window's close would end the loop; this one stays.
  platform::WindowDefinition keeper;
  keeper.label = "keeper";
  keeper.visible = false;
  ASSERT_TRUE(app->create_window(keeper));
  GtkDriver driver(app);
  pelvorn::testing::run_window_command_cases(driver);
  app->shut_down();
}

// A click or tap on a widget's header asks for a move after the button is
// up again: no move starts, so the window stays where it is when the pointer
// goes on moving with no button down.
TEST(GtkDragging, AMoveAskedForWithTheButtonUpMovesNothing) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto app = std::make_shared<GtkApp>(platform::ShellConfig{});
  std::string error;
  ASSERT_TRUE(app->init(error)) << error;
  platform::WindowDefinition def;
  def.label = "widget-traffic";
  def.url = "about:blank";
  def.inner_size = {240, 120};
  def.position = platform::PhysicalPosition{100, 100};
  def.decorations = false;
  def.resizable = false;
  auto window = app->create_window(def);
  ASSERT_TRUE(window) << window.error();
  GtkDriver driver(app);
  driver.settle();
  auto w = app->find("widget-traffic");
  ASSERT_TRUE(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk()));
  ASSERT_NE(gdk, nullptr);
  auto origin = [&] {
    int x = 0, y = 0;
    gdk_window_get_root_origin(gdk, &x, &y);
    return std::pair{x, y};
  };
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  GdkScreen* screen = gdk_screen_get_default();
  gdk_device_warp(pointer, screen, 150, 110);  // over the header, the button up
  driver.settle();
  const auto before = origin();

  ASSERT_TRUE(app->start_dragging(**window));
  for (auto [x, y] : {std::pair{600, 500}, std::pair{700, 300}, std::pair{400, 450}}) {
    gdk_device_warp(pointer, screen, x, y);
    driver.settle();
  }
  EXPECT_EQ(origin(), before);
  app->shut_down();
}

// Where no compositing manager runs (a bare X server), a see-through window
// would show black wherever its page is transparent: it is drawn opaque on
// the main window's ground instead; with a compositor it keeps its alpha.
TEST(GtkTransparency, WithoutACompositorASeeThroughWindowIsOpaqueOnTheMainGround) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  platform::ShellConfig config;
  config.main_window.background = platform::Rgba{0x0b, 0x10, 0x18, 0xff};
  auto app = std::make_shared<GtkApp>(std::move(config));
  std::string error;
  ASSERT_TRUE(app->init(error)) << error;
  platform::WindowDefinition def;
  def.label = "widget-graph";
  def.inner_size = {200, 100};
  def.decorations = false;
  def.transparent = true;
  def.background = platform::Rgba{0, 0, 0, 0};
  ASSERT_TRUE(app->create_window(def));
  GtkDriver(app).settle();
  auto facts = window_facts(*app, "widget-graph");
  ASSERT_TRUE(facts);
  GdkRGBA ground{};
  webkit_web_view_get_background_color(app->find("widget-graph")->view(), &ground);
  if (gdk_screen_is_composited(gdk_screen_get_default())) {
    EXPECT_TRUE(facts->rgba);
    EXPECT_EQ(ground.alpha, 0.0);
  } else {
    EXPECT_FALSE(facts->rgba);
    EXPECT_EQ(ground.alpha, 1.0);
    EXPECT_NEAR(ground.red, 0x0b / 255.0, 1e-6);
    EXPECT_NEAR(ground.blue, 0x18 / 255.0, 1e-6);
  }
  app->shut_down();
}

}  // namespace
}  // namespace pelvorn::shell::gtk
