/*
 * Pins the program's fixed facts: its identity, main window, shell permissions, version parsing,
 * icon and content security policy. Each test calls a builder or parser directly and compares the
 * result with literal values, with no shell and no state shared between tests. Changing one of
 * those facts on purpose therefore means changing the literal here as well.
 */
#include "app/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace pelvorn::app {
namespace {

TEST(Context, IdentityAndMainWindowAreTheProgramsOwn) {
  const AppContext c = build_context();
  EXPECT_EQ(c.product_name, "Pelvorn");
  EXPECT_EQ(c.package_name, "pelvorn");
  EXPECT_EQ(c.version_text, "0.1.2");
  EXPECT_EQ(c.version, (SemanticVersion{0, 1, 2}));
  EXPECT_EQ(c.identifier, "com.pelvorn.app");

  const auto& w = c.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelvorn");
  EXPECT_EQ(w.inner_size, (platform::LogicalSize{1040, 640}));
  EXPECT_EQ(w.min_inner_size, (platform::LogicalSize{820, 520}));
  // No maximum size and no fixed position are set; placement is left to the centred flag.
  EXPECT_FALSE(w.max_inner_size);
  EXPECT_FALSE(w.position);
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.decorations);
  // The flags are joined, so one wrong flag fails the line without saying which.
  EXPECT_TRUE(w.visible && w.focused && w.resizable && w.shadow && w.file_drop);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar);
}

TEST(Context, EveryShellCommandIsAllowedFromExactlyTheTwelveWindows) {
  const auto table = build_permission_table();
  const auto keys = allowed_shell_commands();
  // The total equals the sum of the family counts below: 8 + 4 + 5 + 22 + 2 + 8 + 1 + 12 + 4 + 42
  // = 108. A command added to or removed from a family has to change both.
  EXPECT_EQ(table.size(), 108u);
  std::map<std::string, int> per_family;
  for (const auto& key : keys) {
    auto parsed = platform::parse_shell_command(key);
    ASSERT_TRUE(parsed) << key;
    per_family[std::string(parsed->family)]++;
    // Stops the test on a key the table does not know, since the next line dereferences the
    // pointer.
    ASSERT_NE(table.labels_of(key), nullptr);
    EXPECT_EQ(table.labels_of(key)->size(), 12u) << key;
  }
  EXPECT_EQ(per_family, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                     {"opener", 2}, {"path", 8}, {"resources", 1}, {"tray", 12},
                                                     {"webview", 4}, {"window", 42}}));

  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // Both the command and the window label must match exactly: "Main" and an empty label are
  // refused even for a command that "main" may use.
  for (const Case& c : std::initializer_list<Case>{
           {"plugin:event|listen", "main", true},
           {"plugin:window|start_dragging", "widget-ipglobe", true},
           {"plugin:window|set_ignore_cursor_events", "notifications", true},
           {"plugin:opener|open_url", "widget-worldmap", true},
           {"plugin:event|listen", "widget-weather", false},  // not one of the ten kinds
           {"plugin:event|listen", "Main", false},
           {"plugin:event|listen", "", false},
           {"plugin:window|set_title", "main", false},  // never allowed
           {"plugin:window|set_decorations", "main", false},
           {"plugin:webview|create_webview_window", "main", false},
           {"get_app_version", "main", false},  // own commands are not in the table
       }) {
    EXPECT_EQ(table.allows(c.key, c.label), c.allowed) << c.key << " from " << c.label;
  }
}

TEST(Context, VersionsParseOnlyWhenSemantic) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> v;
  };
  // A pre-release or build suffix is accepted, but the result still equals plain 1.0.0. Refused
  // are a wrong number of parts, a leading zero, a letter, an empty suffix or an empty piece in
  // it, a leading space, and a number too large to hold.
  for (const Case& c : std::initializer_list<Case>{
           {"0.1.2", SemanticVersion{0, 1, 2}},
           {"10.20.30", SemanticVersion{10, 20, 30}},
           {"1.0.0-rc.1+build.5", SemanticVersion{1, 0, 0}},
           {"1.2", std::nullopt},
           {"1.2.3.4", std::nullopt},
           {"01.2.3", std::nullopt},
           {"1.2.x", std::nullopt},
           {"1.2.3-", std::nullopt},
           {"1.2.3-a..b", std::nullopt},
           {" 1.2.3", std::nullopt},
           {"99999999999999999999.0.0", std::nullopt},
       }) {
    EXPECT_EQ(parse_semantic_version(c.text), c.v) << c.text;
  }
}

TEST(Context, TheIconIsA32PixelShieldOnATransparentGround) {
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row with four bytes each, alpha last. For (16, 8) the index is (8 *
  // 32 + 16) * 4 + 3 = 1091, within the 4096 bytes checked above.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 8), 255);
  // The rim is the accent teal.
  const auto* rim = &icon.rgba[(8 * 32 + 6) * 4];
  EXPECT_EQ(rim[0], 0x2d);
  EXPECT_EQ(rim[1], 0xd4);
  EXPECT_EQ(rim[2], 0xbf);
}

TEST(Context, ThePolicyAllowsScriptsOnlyFromTheAppsOwnPages) {
  const std::string csp = content_security_policy();
  EXPECT_THAT(csp, ::testing::HasSubstr("script-src 'self';"));
  EXPECT_THAT(csp, ::testing::Not(::testing::HasSubstr("'unsafe-eval'")));
  EXPECT_THAT(csp, ::testing::HasSubstr("object-src 'none'"));
  EXPECT_THAT(csp, ::testing::HasSubstr("frame-src 'none'"));
  // Cuts out the one directive, from its name to the first semicolon after it. Starting that
  // search at the name keeps an earlier directive's semicolon from being found. The exact
  // comparison then fails if another source is added after 'self'.
  const auto script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  EXPECT_EQ(script_src, "script-src 'self'");
}

}  // namespace
}  // namespace pelvorn::app
