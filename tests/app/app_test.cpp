// The agent's binary as a person starts it: options, refusals, the
// configuration it writes beside itself, and its first conversation with a
// server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "support/process/child_process.h"
#include "support/signal_server/signal_server.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using rtc::testing::childProcess;
using rtc::testing::runProgram;

// A copy of the binary alone in a fresh folder, which becomes its exeDir.
class appTest : public ::testing::Test {
 protected:
  appTest() {
    // On a desktop the agent would open real dialogs; these tests want none.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("tolvane-app-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(TOLVANE_BINARY, dir / "tolvane");
  }
  ~appTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string bin() const { return (dir / "tolvane").string(); }
  std::filesystem::path configFile() const { return dir / "tolvane.json"; }

  // Runs the binary to its end; its exit status, standard output and error.
  int runToEnd(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    const auto o = dir / "out.txt", e = dir / "err.txt";
    int status = runProgram({"/bin/sh", "-c", bin() + " " + args + " </dev/null >" + o.string() + " 2>" + e.string()});
    if (out) *out = slurp(o);
    if (err) *err = slurp(e);
    std::filesystem::remove(o);
    std::filesystem::remove(e);
    return status;
  }

  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Reads the child's output until a line holds the text.
  static bool waitLine(childProcess& c, const std::string& text, std::string* seen = nullptr) {
    while (auto line = c.readLine(20000ms)) {
      if (seen) *seen += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path dir;
};

TEST_F(appTest, OptionsHelpAndBadCommandLines) {
  struct c { const char* args; int status; };
  for (auto [args, status] : {c{"-h", 0}, c{"-help", 0}, c{"--help", 0}, c{"-port 5", 2}, c{"-server", 2},
                              c{"--max-level", 2}}) {
    std::string out, err;
    EXPECT_EQ(runToEnd(args, &out, &err), status) << args;
    EXPECT_EQ(out, "") << args;
    EXPECT_NE(err.find("-server"), std::string::npos) << args;
    EXPECT_NE(err.find("highest access this computer allows: view, limited, standard, full"), std::string::npos) << args;
  }
  EXPECT_FALSE(std::filesystem::exists(configFile()));
}

TEST_F(appTest, UnencryptedServersAreRefusedBeforeTheConfigurationIsTouched) {
  for (const std::string address : {"ws://192.168.1.5/ws/remote", "https://example.com/ws/remote",
                                    "example.com/ws/remote", "ws://LOCALHOST/ws/remote"}) {
    std::string out, err;
    EXPECT_EQ(runToEnd("-server " + address, &out, &err), 1) << address;
    EXPECT_EQ(out, "REFUSED: '" + address + "' is not encrypted.\nUse wss://your-domain/ws/remote in tolvane.json "
                   "(ws:// is only allowed for localhost testing).\n");
    EXPECT_NE(err.find("Tolvane"), std::string::npos) << "the alert";
  }
  EXPECT_FALSE(std::filesystem::exists(configFile()));
}

TEST_F(appTest, ServerFromTheFileIsRefusedAfterTheFileIsWrittenBack) {
  { std::ofstream(configFile()) << R"({"server":"ws://10.0.0.1/ws/remote","fps":0})"; }
  std::string out;
  EXPECT_EQ(runToEnd("", &out), 1);
  EXPECT_TRUE(out.starts_with("REFUSED: 'ws://10.0.0.1/ws/remote' is not encrypted.\n"));
  auto written = nlohmann::json::parse(slurp(configFile()));
  EXPECT_EQ(written["server"], "ws://10.0.0.1/ws/remote");
  EXPECT_EQ(written["fps"], 10);
  EXPECT_EQ(written["device_id"].get<std::string>().size(), 9u);
}

TEST_F(appTest, RegistersShowsTheBannerAndRecoversFromServerFaults) {
  auto server = signalServer::start(false);
  ASSERT_TRUE(server);
  const std::string url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/ws/remote";
  childProcess agent({bin(), "-server", url, "-max-level", "standard"});
  ASSERT_TRUE(agent.running());

  auto conn = server->accept(20000ms);
  ASSERT_TRUE(conn);
  auto reg = conn->readText();
  ASSERT_TRUE(reg);

  // The configuration was written first: private, exact, with a fresh identity.
  const std::string file = slurp(configFile());
  auto cfg = nlohmann::json::parse(file);
  const std::string id = cfg["device_id"], key = cfg["host_key"];
  EXPECT_EQ(file, "{\n  \"server\": \"" + url + "\",\n  \"device_id\": \"" + id + "\",\n  \"host_key\": \"" + key +
                      "\",\n  \"max_level\": \"standard\",\n  \"fps\": 10,\n  \"max_width\": 1920,\n"
                      "  \"jpeg_quality\": 70,\n  \"max_session_minutes\": 240\n}");
  struct stat st{};
  ASSERT_EQ(::stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(id[0], '0');
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*reg, R"({"deviceId":")" + id + R"(","hostKey":")" + key + "\",\"type\":\"register\"}\n");

  conn->sendText(R"({"type":"registered"})");
  std::string seen;
  ASSERT_TRUE(waitLine(agent, "    Max access:  STANDARD (mouse + keyboard)", &seen));
  EXPECT_NE(seen.find("  Connecting to " + url + " ...\n"), std::string::npos);
  EXPECT_NE(seen.find("  Connected to server.\n\n  ======================================================\n"
                      "    Tolvane 1.0 - this computer is ready for remote support\n\n"
                      "    Device ID :  " + id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6) + "\n"),
            std::string::npos)
      << seen;

  // A message one byte over the limit is refused with 1009; the agent dials again.
  conn->sendText(std::string(262145, ' '));
  EXPECT_EQ(conn->closeCode(), std::optional<std::uint16_t>(1009));
  ASSERT_TRUE(waitLine(agent, "  Lost connection to server. Retrying in 5 seconds..."));
  auto second = server->accept(20000ms);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->readText());

  // Exactly at the limit is read (and, being no JSON, ends the connection).
  second->sendText(std::string(262144, ' '));
  EXPECT_NE(second->closeCode(2000ms), std::optional<std::uint16_t>(1009));
  auto third = server->accept(20000ms);
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->readText());

  // A fatal error stops the agent once the server has closed.
  third->sendText(R"({"type":"error","message":"This device is blocked.","fatal":true})");
  ASSERT_TRUE(waitLine(agent, "  Server error: This device is blocked."));
  third->close(1000);
  ASSERT_TRUE(waitLine(agent, "  Stopped. You can close this window."));
  EXPECT_EQ(server->connectionCount(), 3);

  // The identity survives the next start, without the options.
  childProcess again({bin()});
  ASSERT_TRUE(waitLine(again, "  Connecting to " + url + " ..."));
  auto cfg2 = nlohmann::json::parse(slurp(configFile()));
  EXPECT_EQ(cfg2["device_id"], id);
  EXPECT_EQ(cfg2["host_key"], key);
  EXPECT_EQ(cfg2["max_level"], "standard");
}

}  // namespace
}  // namespace tolvane::testing
