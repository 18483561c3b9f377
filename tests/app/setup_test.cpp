/*
 * Covers start-up in two layers: setup, which opens the store, registers shared state and runs the
 * service steps in order, and run, which hands a configuration to the shell and turns its outcome
 * into an exit status. A recording set of services stands in for the real steps, so a test can
 * read back the order, the state at each step and the effect of a chosen failure. The setup tests
 * call setup directly on a fake application with a prepared main window. The run tests inject a
 * shell function that decides whether and when the setup hook is called. Data folders are
 * temporary, but the database in them is a real one.
 */
#include "app/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "app/context.hpp"
#include "app/tray_and_close.hpp"
#include "app/run.hpp"
#include "platform/paths.hpp"
#include "storage/storage.hpp"
#include "fakes/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using pelvorn::testing::FakeApp;
using pelvorn::testing::TempDir;

// Empty on purpose: only the identity of the shared object matters, to show that the one returned
// by the service is the one registered.
struct Sampler {};

// Records every call in order, with what the main window and the shared
// state looked like at that moment; any step can be told to fail.
class RecordingServices final : public StartupServices {
 public:
  // Keeps a reference only, so the application has to outlive the calls made to the services.
  explicit RecordingServices(FakeApp& app) : app_(app) {}

  std::vector<std::string> calls;
  // Maps a step's name to the error text it should return. It affects only the steps that can
  // return an error; for the others an entry is ignored.
  std::map<std::string, std::string> fail;
  // Both maps are keyed by step name and filled at the moment of the call, so an order such as
  // "hidden before the monitor starts" can be checked after setup is over.
  std::map<std::string, bool> main_visible_at;
  std::map<std::string, bool> db_registered_at;
  // One entry for each step that was given a store. The pointers are compared with the registered
  // store to show that no step got a different one.
  std::vector<storage::Storage*> stores;
  std::shared_ptr<Sampler> sampler = std::make_shared<Sampler>();

  void register_signature_store(storage::StorageHandle s) override { note("register_signature_store", s.get()); }
  void refresh_run_entry() override { note("refresh_run_entry"); }
  std::expected<void, std::string> load_initial_connections(storage::Storage& s) override {
    return result("load_initial_connections", &s);
  }
  std::expected<void, std::string> reconcile_autostart(storage::Storage& s) override {
    return result("reconcile_autostart", &s);
  }
  platform::ShellResult create_notification_window(platform::App&) override {
    return result("create_notification_window");
  }
  platform::ShellResult restore_widgets_early(platform::App&, storage::Storage& s) override {
    return result("restore_widgets_early", &s);
  }
  platform::ShellResult sync_widget_windows(platform::App&, storage::Storage& s) override {
    return result("sync_widget_windows", &s);
  }
  void spawn_connection_monitor(platform::AppHandle, storage::StorageHandle s) override {
    note("spawn_connection_monitor", s.get());
  }
  // The sampler becomes shared state only once setup registers the returned entry, so at the time
  // of this note it is not there yet.
  platform::StateRegistry::Entry spawn_traffic_sampler(storage::StorageHandle s) override {
    note("spawn_traffic_sampler", s.get());
    return platform::StateRegistry::Entry::of(sampler);
  }
  platform::ShellResult build_tray(platform::App&) override { return result("build_tray"); }
  void spawn_widget_restore(platform::AppHandle, storage::StorageHandle s) override {
    note("spawn_widget_restore", s.get());
  }
  void startup_toasts_thread(platform::AppHandle, storage::StorageHandle s) override {
    note("startup_toasts_thread", s.get());
  }

 private:
  // Takes the snapshot before the step returns, so it shows what earlier steps left behind and
  // nothing this step causes.
  void note(const std::string& name, storage::Storage* store = nullptr) {
    calls.push_back(name);
    if (store) stores.push_back(store);
    auto main = app_.window("main");
    // A missing main window counts as not visible, which keeps the note usable in the test that
    // removes it.
    main_visible_at[name] = main && main->visible;
    // True only when both the store and the sampler are registered; either one alone gives false.
    db_registered_at[name] = app_.state().contains("db") && app_.state().contains("sampler");
  }
  // Notes the call before looking up a failure, so a failing step still appears as the last entry
  // in the list of calls.
  std::expected<void, std::string> result(const std::string& name, storage::Storage* store = nullptr) {
    note(name, store);
    if (auto it = fail.find(name); it != fail.end()) return std::unexpected(it->second);
    return {};
  }
  FakeApp& app_;
};

class SetupTest : public ::testing::Test {
 protected:
  // The members declared below are already constructed when this body runs. The main window is
  // created here because setup, called without a shell, expects to find it in place.
  SetupTest() {
    // Neither "data" nor the folder inside it exists yet, so setup has to create both. A test can
    // block that by putting a file at "data".
    app->data_dir = dir / "data" / "com.pelvorn.app";
    (void)app->create_window(main_window_definition());
    inputs.args = {"/opt/pelvorn/pelvorn"};
    inputs.default_icon = default_window_icon();
    inputs.services = services;
    inputs.print = [this](std::string_view line) { printed.emplace_back(line); };
    // The name is recorded even when the start is made to fail, but the body then does not run.
    // The flag is read on each call, so a test may set it after the fixture is built.
    inputs.start_thread = [this](std::string_view name, std::function<void()> body) {
      threads.emplace_back(name);
      if (!thread_start_fails) body();  // run in place: the test sees its effect at once
      return !thread_start_fails;
    };
  }

  platform::ShellResult run_setup() { return setup_app(app, inputs); }

  TempDir dir;
  // Has to stay above the services, whose initialiser dereferences it; members are initialised in
  // the order they are declared.
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(*app);
  SetupInputs inputs;
  std::vector<std::string> printed;
  std::vector<std::string> threads;
  bool thread_start_fails = false;
};

TEST_F(SetupTest, RunsEveryStepInOrderAndRegistersTheSharedState) {
  ASSERT_TRUE(run_setup());

  // The exact list pins the order as well as the set of steps: one that is added, dropped or moved
  // fails here.
  EXPECT_THAT(services->calls,
              ElementsAre("register_signature_store", "refresh_run_entry", "load_initial_connections",
                          "reconcile_autostart", "create_notification_window", "restore_widgets_early",
                          "sync_widget_windows", "spawn_connection_monitor", "spawn_traffic_sampler", "build_tray",
                          "spawn_widget_restore", "startup_toasts_thread"));
  EXPECT_THAT(printed, ElementsAre("Pelvorn: traffic sampler started (3s interval)",
                                   "Pelvorn: system tray ready (close hides to tray)"));
  // Only the toasts step goes through the injected thread starter; the other background steps are
  // plain service calls from setup's point of view.
  EXPECT_THAT(threads, ElementsAre("pelvorn-startup-toasts"));

  // One store, opened in the application data folder, handed to everyone.
  auto db = app->state().get<storage::Storage>("db");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->path(), app->data_dir / "pelvorn.db");
  EXPECT_TRUE(std::filesystem::exists(app->data_dir / "pelvorn.db"));
  for (auto* s : services->stores) EXPECT_EQ(s, db.get());
  EXPECT_EQ(app->state().get<Sampler>("sampler"), services->sampler);

  // The tray finds both states; the main window stays visible and gets the icon.
  EXPECT_TRUE(services->db_registered_at["build_tray"]);
  // Shows that the check above is a real one: the same snapshot is false one step earlier, before
  // the sampler's entry has been returned and registered.
  EXPECT_FALSE(services->db_registered_at["spawn_traffic_sampler"]);
  auto main = app->window("main");
  EXPECT_TRUE(main->visible);
  ASSERT_TRUE(main->icon);
  EXPECT_EQ(main->icon->rgba.size(), 4096u);
}

// A step to fail and the text it fails with. The text must reach setup's caller unchanged, without
// a prefix.
struct FatalCase {
  const char* step;
  const char* error;
};

// Combines the setup fixture with a parameter, so each fatal step gets its own application, data
// folder and recorder.
class SetupFatalTest : public SetupTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(SetupFatalTest, StopsAtTheFailingStepWithItsText) {
  const auto& c = GetParam();
  services->fail[c.step] = c.error;

  auto r = run_setup();

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), c.error);
  ASSERT_FALSE(services->calls.empty());
  EXPECT_EQ(services->calls.back(), c.step) << "no step after the failing one may run";
  // The tray line may be printed only after the tray was built, so it must be missing even when
  // building the tray is the step that fails.
  EXPECT_THAT(printed, ::testing::Not(::testing::Contains("Pelvorn: system tray ready (close hides to tray)")));
  // The toasts thread starts after the last of these steps, so no failure listed below may leave a
  // thread behind.
  EXPECT_TRUE(threads.empty());
}

// The early widget sync is left out because its failure does not stop setup; it has a test of its
// own. The last argument names each case after its step, which works because the step names
// contain only letters and underscores, as test names require.
INSTANTIATE_TEST_SUITE_P(Steps, SetupFatalTest,
                         ::testing::Values(FatalCase{"load_initial_connections", "sqlite error: disk I/O error"},
                                           FatalCase{"reconcile_autostart", "sqlite error: database is locked"},
                                           FatalCase{"create_notification_window", "notifications: no display"},
                                           FatalCase{"restore_widgets_early", "widget traffic: no display"},
                                           FatalCase{"build_tray", "tray: cannot create the indicator"}),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.step); });

TEST_F(SetupTest, AnUnknownDataFolderStopsBeforeTheStore) {
  // An application whose data folder lookup fails. The other overrides are inert and exist only
  // because the interface requires them.
  struct NoFolder final : platform::App {
    std::expected<std::filesystem::path, std::string> app_data_dir() override {
      return std::unexpected(std::string("no home folder is known for this user"));
    }
    platform::WindowHandle get_window(std::string_view) override { return nullptr; }
    std::vector<platform::WindowHandle> windows() override { return {}; }
    std::expected<platform::WindowHandle, std::string> create_window(const platform::WindowDefinition&) override {
      return std::unexpected(std::string("no"));
    }
    std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override {
      return std::optional<platform::Monitor>{};
    }
    std::vector<platform::Monitor> available_monitors() override { return {}; }
    void post(std::function<void()>) override {}
    void emit(std::string_view, std::string) override {}
    platform::ShellResult build_tray(platform::TrayDefinition) override { return {}; }
    void exit(int) override {}
    platform::ShellResult open_url(std::string_view) override { return {}; }
  };
  auto r = setup_app(std::make_shared<NoFolder>(), inputs);
  ASSERT_FALSE(r);
  // Here setup puts its own prefix before the text, unlike a failing service step, whose text is
  // passed on as it is.
  EXPECT_EQ(r.error(), "app data dir: no home folder is known for this user");
  EXPECT_TRUE(services->calls.empty());
}

TEST_F(SetupTest, AStoreThatCannotBeOpenedStopsWithItsErrorAndStartsNothing) {
  // The data folder's parent is a file, so the folder cannot be created.
  { std::ofstream(dir / "data") << "x"; }
  auto folder_blocked = run_setup();
  ASSERT_FALSE(folder_blocked);
  EXPECT_THAT(folder_blocked.error(), ::testing::StartsWith("io error: "));

  // The file exists but is no database.
  app->data_dir = dir / "other";
  // The folder exists this time, so the failure has to come from the file's content. A different
  // folder is used because the first one is still blocked.
  std::filesystem::create_directories(app->data_dir);
  { std::ofstream(app->data_dir / "pelvorn.db") << std::string(4096, 'x'); }
  auto not_a_db = run_setup();
  ASSERT_FALSE(not_a_db);
  EXPECT_THAT(not_a_db.error(), ::testing::StartsWith("sqlite error: "));

  // Checked once for both attempts: neither got as far as a service, a thread or registering the
  // store.
  EXPECT_TRUE(services->calls.empty());
  EXPECT_TRUE(threads.empty());
  EXPECT_FALSE(app->state().contains("db"));
}

TEST_F(SetupTest, AFailedEarlyWidgetSyncIsPrintedAndStartUpGoesOn) {
  services->fail["sync_widget_windows"] = "widget graph: no display";
  // The starter now returns false without running the body, so the toasts step will not appear
  // among the calls.
  thread_start_fails = true;  // a toast thread that cannot start is ignored too

  ASSERT_TRUE(run_setup());
  EXPECT_THAT(printed, ElementsAre("Pelvorn: widget restore (early): widget graph: no display",
                                   "Pelvorn: traffic sampler started (3s interval)",
                                   "Pelvorn: system tray ready (close hides to tray)"));
  // With the toasts body not run, the step before it is the last one recorded, and setup has still
  // succeeded.
  EXPECT_EQ(services->calls.back(), "spawn_widget_restore");
  EXPECT_THAT(services->calls, ::testing::Contains("build_tray"));
}

TEST_F(SetupTest, TheTrayFlagHidesTheMainWindowBeforeTheMonitorStarts) {
  inputs.args = {"pelvorn", "--minimized", "--autostart"};
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(app->window("main")->visible);
  // The window is still visible during the widget sync and hidden by the time the monitor starts,
  // which places the hiding between these two steps.
  EXPECT_TRUE(services->main_visible_at["sync_widget_windows"]);
  EXPECT_FALSE(services->main_visible_at["spawn_connection_monitor"]);
  EXPECT_THAT(printed, ::testing::Contains("Pelvorn: started in tray (background monitoring)"));
}

TEST_F(SetupTest, WithoutAMainWindowOrIconSetupStillSucceeds) {
  app->remove_window("main");
  inputs.default_icon.reset();
  // The tray flag makes setup try to hide a window that is not there, on top of having no icon to
  // set; neither may be an error.
  inputs.args = {"pelvorn", "--tray"};
  EXPECT_TRUE(run_setup());
}

TEST(StartedInTray, MatchesOnlyTheExactFlags) {
  struct Case {
    std::vector<std::string> args;
    bool tray;
  };
  const std::vector<Case> cases = {
      {{"pelvorn"}, false},
      {{"pelvorn", "--tray"}, true},
      {{"pelvorn", "x", "--autostart"}, true},
      {{"--tray"}, true},  // the program path counts too
      {{"pelvorn", "--Tray"}, false},
      {{"pelvorn", "-tray"}, false},
      {{"pelvorn", "--tray=1"}, false},
      {{"pelvorn", "--autostart "}, false},
      {{"pelvorn", "tray"}, false},
  };
  // Each argument is compared as a whole, so a different case, a single dash, an attached value or
  // a trailing space does not count. Position does not matter.
  for (const auto& c : cases) {
    EXPECT_EQ(started_in_tray(c.args), c.tray) << ::testing::PrintToString(c.args);
  }
}

// --- run: what becomes of a failed or finished shell --------------------------

struct RunRecorder {
  // The lines given to the fatal printer. One entry may hold several lines of text, as in the
  // damaged database test.
  std::vector<std::string> fatal;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(*app);
  // Filled only after the injected shell function has returned, so it stays empty if the shell was
  // not run.
  std::optional<platform::ShellConfig> config;
};

// Builds options whose callbacks refer to the recorder, so the recorder has to outlive the call to
// run. The shell function is copied into the callback and decides the outcome.
RunOptions options_for(RunRecorder& rec, std::function<std::expected<platform::ShellExit, platform::ShellFailure>(
                                             platform::ShellConfig&, const platform::AppHandle&)>
                                             shell) {
  RunOptions o;
  o.services = rec.services;
  // Runs the body in place and reports success, so nothing is left running when a test checks its
  // results.
  o.start_thread = [](std::string_view, std::function<void()> body) {
    body();
    return true;
  };
  o.print_fatal = [&rec](std::string_view line) { rec.fatal.emplace_back(line); };
  // Imitates a shell: it first creates the main window from the configuration, then calls the
  // test's function. The window therefore exists before the setup hook can look for it.
  o.run_shell = [&rec, shell](platform::ShellConfig c) {
    (void)rec.app->create_window(c.main_window);
    // The function gets the configuration by reference, so its hooks can be called. It is moved
    // into the recorder only afterwards, as moving it earlier would leave the function an emptied
    // one.
    auto r = shell(c, rec.app);
    rec.config = std::move(c);
    return r;
  };
  return o;
}

// A shell that runs the setup hook, stops with its failure, else exits 0.
std::expected<platform::ShellExit, platform::ShellFailure> setup_then_exit(platform::ShellConfig& c,
                                                                           const platform::AppHandle& app) {
  // The failure kind matters: run words a setup failure differently from a shell that could not
  // run.
  auto r = c.setup(app);
  if (!r) return std::unexpected(platform::ShellFailure{platform::ShellFailure::Kind::Setup, r.error()});
  return platform::ShellExit{0};
}

TEST(Run, ASetupFailureStopsWithTheStepTextAndStatus101) {
  RunRecorder rec;
  TempDir dir;
  { std::ofstream(dir / "blocked") << "x"; }
  // "blocked" is a file, so a folder below it cannot be created and the store is not opened.
  rec.app->data_dir = dir / "blocked" / "com.pelvorn.app";
  auto opts = options_for(rec, setup_then_exit);

  EXPECT_EQ(run({"pelvorn"}, std::move(opts)), 101);
  ASSERT_EQ(rec.fatal.size(), 1u);
  EXPECT_THAT(rec.fatal[0], ::testing::StartsWith("Pelvorn: setup failed: io error: "));
  EXPECT_TRUE(rec.services->calls.empty());
}

// A damaged store stops every start; the store's error is kept as it is and
// the database file is named on a line of its own. The file is left alone.
// An empty file is refused the same way: taken for a new store, the rules
// and the lockdown would vanish and the mode would become allow-all.
TEST(Run, ADamagedOrEmptyDatabaseStopsWithTheStoreErrorAndTheFileOnItsOwnLine) {
  // The two contents fail in different ways: 4096 bytes that are not a database are reported by
  // SQLite, while the empty file is refused with an io error.
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {std::string(4096, '\x5a'), "sqlite error: file is not a database"},
      {"", "io error: the database file is empty (0 bytes); it is left as it is and not taken for a new store"},
  };
  for (const auto& c : cases) {
    RunRecorder rec;
    TempDir dir;
    rec.app->data_dir = dir / "com.pelvorn.app";
    std::filesystem::create_directories(rec.app->data_dir);
    const auto db = rec.app->data_dir / "pelvorn.db";
    { std::ofstream(db, std::ios::binary) << c.content; }
    auto opts = options_for(rec, setup_then_exit);

    EXPECT_EQ(run({"pelvorn"}, std::move(opts)), 101);
    // Both lines arrive in a single call to the printer, joined by a line break, so the recorder
    // holds one entry.
    EXPECT_THAT(rec.fatal, ElementsAre("Pelvorn: setup failed: " + c.error + "\nPelvorn: database: " +
                                       platform::path_text(db)));
    EXPECT_TRUE(rec.services->calls.empty());
    std::ifstream in(db, std::ios::binary);
    // Reads the file back byte for byte to show that the refused start did not alter it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rec.app->data_dir), {}), 1)
        << "no journal or other file was made beside it";
  }
}

TEST(Run, AShellThatCannotRunStopsWithTheRunErrorAndStatus101) {
  RunRecorder rec;
  auto opts = options_for(rec, [](platform::ShellConfig&, const platform::AppHandle&)
                                   -> std::expected<platform::ShellExit, platform::ShellFailure> {
    // The setup hook is not called here, so the failure comes from the shell alone and the message
    // starts differently, though the status is again 101.
    return std::unexpected(platform::ShellFailure{platform::ShellFailure::Kind::Shell, "cannot open the display"});
  });
  EXPECT_EQ(run({"pelvorn"}, std::move(opts)), 101);
  EXPECT_THAT(rec.fatal, ElementsAre("error while running Pelvorn: cannot open the display"));
}

// Every orderly end of the program (the tray's Quit, a close under the
// update gate, the exit after the installer, a stop signal, the session's
// end) leaves the shell's loop or its end-of-session handler through the
// before-exit hook: what the store held back is then in the file.
TEST(Run, TheEndOfTheLoopWritesWhatTheStoreHoldsBack) {
  RunRecorder rec;
  TempDir dir;
  rec.app->data_dir = dir / "com.pelvorn.app";
  auto opts = options_for(rec, [](platform::ShellConfig& c, const platform::AppHandle& app)
                                   -> std::expected<platform::ShellExit, platform::ShellFailure> {
    // The kind is left value-initialised, because a setup failure is not the expected path here;
    // it would show as a status other than the expected 0.
    if (auto r = c.setup(app); !r) return std::unexpected(platform::ShellFailure{{}, r.error()});
    auto db = app->state().get<storage::Storage>("db");
    EXPECT_TRUE(db);
    // An explicit return is needed because the fatal assertions of GoogleTest only work in
    // functions that return void. Status 1 then also fails the check on run's result.
    if (!db) return platform::ShellExit{1};
    // A pass's time, held back (passes run on threads of their own: the
    // main thread stays out of the store once set up).
    EXPECT_TRUE(std::async(std::launch::async, [&] { return storage::upsert_meta(*db, "last_refresh", "1234"); })
                    .get());
    EXPECT_TRUE(c.before_exit);
    // Guarded because calling an empty std::function throws. The value is expected in the file
    // only after this hook has run.
    if (c.before_exit) c.before_exit(app);
    return platform::ShellExit{0};
  });
  EXPECT_EQ(run({"pelvorn"}, std::move(opts)), 0);
  // Reads through a separate connection, which sees what was written to the file and not what the
  // first store may still hold in memory.
  auto reopened = storage::Connection::open((rec.app->data_dir / "pelvorn.db").string());
  ASSERT_TRUE(reopened);
  auto stmt = reopened->prepare("SELECT value FROM meta WHERE key = 'last_refresh'");
  ASSERT_TRUE(stmt);
  auto value = storage::query_single_text(*stmt);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "1234");
}

TEST(Run, HandsTheShellTheContextAndReturnsItsExitCode) {
  RunRecorder rec;
  TempDir dir;
  rec.app->data_dir = dir / "com.pelvorn.app";
  auto opts = options_for(rec, [](platform::ShellConfig& c, const platform::AppHandle& app)
                                   -> std::expected<platform::ShellExit, platform::ShellFailure> {
    if (auto r = c.setup(app); !r) return std::unexpected(platform::ShellFailure{{}, r.error()});
    // 7 differs from both the normal 0 and the failure status 101, so getting it back shows that
    // run passes the shell's code through.
    return platform::ShellExit{7};
  });
  EXPECT_EQ(run({"pelvorn", "--tray"}, std::move(opts)), 7);
  EXPECT_TRUE(rec.fatal.empty());
  ASSERT_TRUE(rec.config);
  EXPECT_EQ(rec.config->main_window.label, "main");
  EXPECT_EQ(rec.config->identifier, "com.pelvorn.app");
  // The same total as the permission table's own test expects, so the table reaches the shell
  // whole.
  EXPECT_EQ(rec.config->permissions.size(), 108u);
  EXPECT_TRUE(rec.config->on_window_event);
  EXPECT_TRUE(rec.config->invoke_handler);
  EXPECT_FALSE(rec.app->window("main")->visible) << "--tray reached setup";
}

// Started for the tray, the main window is made hidden: it never shows (blank
// and in front) while setup runs. Otherwise it is made as the context says.
TEST(Run, StartedForTheTrayTheMainWindowIsMadeHidden) {
  // Covers both flags, one of them after another argument, and "-tray", which is no flag and
  // leaves the window visible.
  const struct {
    std::vector<std::string> args;
    bool visible;
  } cases[] = {
      {{"pelvorn"}, true},
      {{"pelvorn", "--tray"}, false},
      {{"pelvorn", "x", "--autostart"}, false},
      {{"pelvorn", "-tray"}, true},
  };
  for (const auto& c : cases) {
    RunRecorder rec;
    TempDir dir;
    rec.app->data_dir = dir / "com.pelvorn.app";
    // Stays empty if the shell function is never called, and an empty optional equals neither true
    // nor false, so the check below would fail.
    std::optional<bool> visible_before_setup;
    auto opts = options_for(rec, [&](platform::ShellConfig& cfg, const platform::AppHandle& app)
                                     -> std::expected<platform::ShellExit, platform::ShellFailure> {
      // Read before the setup hook runs, so it shows how the window was made. Read later, it could
      // not tell that apart from setup hiding a visible window.
      visible_before_setup = rec.app->window("main")->visible;
      if (auto r = cfg.setup(app); !r) return std::unexpected(platform::ShellFailure{{}, r.error()});
      return platform::ShellExit{0};
    });
    EXPECT_EQ(run(c.args, std::move(opts)), 0);
    ASSERT_TRUE(rec.config);
    // Three points in time must agree: the configuration handed over, the window before setup and
    // the window after it.
    EXPECT_EQ(rec.config->main_window.visible, c.visible) << ::testing::PrintToString(c.args);
    EXPECT_EQ(visible_before_setup, c.visible) << ::testing::PrintToString(c.args);
    EXPECT_EQ(rec.app->window("main")->visible, c.visible) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace pelvorn::app
