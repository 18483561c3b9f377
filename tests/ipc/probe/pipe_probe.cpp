// A helper client for the server tests, run as another account: connects to
// the socket given, sends one request ("ping", "sync" or "shutdown") and
// prints "answer: <json>" (exit 0) or "no answer: <error>" (exit 3).

#include <chrono>
#include <cstdio>
#include <string>

#include "ipc/messages.hpp"
#include "platform/pipe.hpp"

int main(int argc, char** argv) {
  using namespace pelvorn;
  if (argc != 3) {
    std::fprintf(stderr, "usage: pipe_probe <address> ping|sync|shutdown\n");
    return 2;
  }
  const std::string kind = argv[2];
  ipc::HelperRequest request = ipc::PingRequest{};
  if (kind == "sync") request = ipc::SyncRequest{{FirewallMode::AllowAll, FirewallProfile::Home}, {}};
  if (kind == "shutdown") request = ipc::ShutdownRequest{};
  const auto fail = [](const std::string& why) {
    std::printf("no answer: %s\n", why.c_str());
    return 3;
  };
  auto conn = platform::connect_pipe(argv[1], std::chrono::milliseconds(5000));
  if (!conn) return fail(conn.error());
  (*conn)->set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (auto w = ipc::pipe_write_all(**conn, *ipc::encode_frame(request)); !w) return fail(w.error());
  auto frame = ipc::read_frame(**conn);
  if (!frame) return fail(frame.error());
  auto answer = ipc::decode_frame<ipc::HelperResponse>(*frame);
  if (!answer) return fail(answer.error());
  std::printf("answer: %s\n", ipc::response_json(*answer).c_str());
  return 0;
}
