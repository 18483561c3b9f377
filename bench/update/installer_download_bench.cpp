// The installer download: a 64 MiB body in 16 KiB chunks (the size libcurl
// hands over) through the real path of start_app_update (file, running
// SHA-256, one progress event per chunk), from a client that serves the
// bytes from one buffer, so what the process holds is the updater's own.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "fakes/fake_shell.hpp"
#include "platform/installer.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"
#include "update/updater.hpp"

namespace {

using namespace pelvorn;

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kChunks = 4096;  // 64 MiB

class GeneratedBody final : public platform::HttpClient {
 public:
  explicit GeneratedBody(const std::string& chunk) : chunk_(chunk) {}
  std::expected<void, platform::HttpFailure> get(const std::string&, std::span<const platform::HttpHeader>,
                                                 platform::HttpResponseSink& sink) override {
    // A false from on_head ends the transfer as a success with no chunk sent; only a failing
    // on_chunk makes get return an error.
    if (!sink.on_head({200, kChunk * kChunks})) return {};
    for (std::size_t i = 0; i < kChunks; ++i) {
      if (auto ok = sink.on_chunk(chunk_); !ok) {
        return std::unexpected(platform::HttpFailure{platform::HttpFailure::Stage::Sink, ok.error()});
      }
    }
    return {};
  }

 private:
  // A reference, not a copy: the string must outlive every client the factory below makes.
  const std::string& chunk_;
};

// On Linux ru_maxrss is in KiB and is the process's high-water mark, so it never falls when memory
// is freed.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_InstallerDownload64MiB(benchmark::State& state) {
  const std::string chunk(kChunk, 'M');
  platform::Sha256 whole;
  // Hashes the same 4096 chunks the client will serve, before the timed loop, so the digest
  // matches the body and its cost is not measured.
  for (std::size_t i = 0; i < kChunks; ++i) whole.update(chunk);
  const std::string digest = platform::hex_digest(whole.finish());

  testing::TempDir temp;
  update::UpdateServices s;
  s.update_host = "updates.example.com";
  s.http_client = [&chunk](const platform::HttpClientOptions&)
      -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
    return std::make_unique<GeneratedBody>(chunk);
  };
  s.temp_dir = [&temp] { return temp.path(); };
  s.prepare_folder = [](const std::filesystem::path& p) { return platform::prepare_private_folder(p); };
  s.start_installer = [](const std::filesystem::path&, const std::vector<std::string>&)
      -> std::expected<void, std::string> { return {}; };
  // Reports a started thread but drops the function, so work handed to it never runs.
  s.start_thread = [](std::function<void()>) { return true; };
  s.sleep = [](std::chrono::milliseconds) {};

  // Read after the setup, so the peak reached by then is not counted as growth.
  const long rss_before = peak_rss_kib();
  for (auto _ : state) {
    auto app = std::make_shared<testing::FakeApp>();
    auto done = update::start_app_update(s, "0.1.2", app, "https://updates.example.com/s.exe", digest);
    // SkipWithError does not leave the loop body; the line below still runs.
    if (!done) state.SkipWithError(done.error().c_str());
    benchmark::DoNotOptimize(app->emitted().size());
  }
  // Each iteration counts 16384 * 4096 = 67108864 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kChunks));
  // Growth over all iterations together, not per download: 2048 KiB more gives 2.0.
  state.counters["peak_rss_growth_mib"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_InstallerDownload64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
