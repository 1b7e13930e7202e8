// Start-up: the command line, the platform, the configuration, the refusal of
// an unencrypted server, the first PIN, and then the agent's run loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/console_sink.h"
#include "core/config.h"
#include "core/options.h"
#include "core/rand_digits.h"
#include "core/server_address.h"
#include "exe_dir.h"
#include "local_server.h"
#include "net/websocket.h"
#include "platform/platform.h"
#include "rtc/webrtcbin_peer.h"
#include "screen/turbo_jpeg_encoder.h"
#include "storage/posix_storage.h"
#ifdef _WIN32
#include "gst_env_win.h"
#endif

#ifndef TOLVANE_DEFAULT_SERVER
#define TOLVANE_DEFAULT_SERVER "wss://signal.tolvane.example/ws/remote"
#endif

namespace tolvane {
namespace {

constexpr const char* defaultServer = TOLVANE_DEFAULT_SERVER;

int start(int argc, char** argv) {
  // Before any thread exists: the person's environment must not change the tiles' JPEG form.
  clearJpegEnvironment();
  const commandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.what == commandLine::action::help) {
    std::fputs(usageText(defaultServer).c_str(), stderr);
    return 0;
  }
  if (cl.what == commandLine::action::bad) {
    std::fprintf(stderr, "%s\n%s", cl.error.c_str(), usageText(defaultServer).c_str());
    return 2;
  }

  const std::filesystem::path exeDir = executableDir();
#ifdef _WIN32
  useBundledGstreamer(exeDir);  // before GStreamer starts, which reads them once
#endif
  std::unique_ptr<platform> p = newPlatform();
  p->init();

  // A refused -server value leaves the configuration file untouched.
  config cfg;
  std::string address = cl.server;
  if (address.empty() || serverAllowed(address)) {
    posixStorage files;
    cfg = loadConfig(files, exeDir, cl.server, cl.maxLevel, defaultServer);
    address = cfg.Server;
  }
  if (!serverAllowed(address)) {
    const std::string text = refusalText(address);
    stdoutSink().print(text);
    p->alert("Tolvane", text);
    return 1;
  }

  rtc::webrtcbinOptions rtcOptions;
  rtcOptions.hosts = serverOnThisComputer(address) ? rtc::hostAddresses::interfacesAndLoopback
                                                   : rtc::hostAddresses::interfaces;
  auto peers = rtc::newWebrtcbinFactory(rtcOptions);
  agent a(cfg, randDigits(6),
          agentEnv{
              .p = *p,
              .peers = *peers,
              .dial = [](const std::string& url) { return net::dial(url, {}); },
              .out = stdoutSink(),
              .exeDir = exeDir,
          });
  a.run(&std::cin);

  stdoutSink().print("  Stopped. You can close this window.");
  std::this_thread::sleep_for(std::chrono::hours(1));
  // The console reader still waits on standard input: leave without unwinding.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) { return tolvane::start(argc, argv); }
