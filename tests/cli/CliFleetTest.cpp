// A fleet on one machine: fifty norvale-cli clients, each in a network namespace of its own,
// joined by a bridge (in a namespace of its own too) to a udp-server in another, every instance
// writing its JSON lines to its own file; merge then reads them all. Needs root for the
// namespaces; they are named nv29*-<pid> and removed afterwards.
#include <gtest/gtest.h>

#include "cli/CliNamespaces.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int kClients = 50;
constexpr int kRows = 20;  // datagrams per client, 100 ms apart
constexpr int kRowBytes = 16;
constexpr char kServerAddress[] = "10.29.0.1";
constexpr int kPort = 29500;

// The instance name of client i, and its namespace.
std::string Client(int i)
{
    return "c" + std::to_string(i);
}

std::string ClientNamespace(int i)
{
    return OwnNamespace(Client(i));
}

const std::string kHub = OwnNamespace("hub");
const std::string kServer = OwnNamespace("srv");

// Runs a shell script with a bound (timeout(1)); its exit status.
int RunScript(const std::string &script, int seconds = 120)
{
    const std::string command = "timeout " + std::to_string(seconds) + " bash -c '" + script + "' >/dev/null 2>&1";
    return std::system(command.c_str());
}

// Removes every namespace of the fleet, whatever is left of an earlier run.
void RemoveFleet()
{
    std::string script = "ip netns del " + kHub + "; ip netns del " + kServer + ";";
    for (int i = 1; i <= kClients; ++i)
        script += " ip netns del " + ClientNamespace(i) + ";";
    RunScript(script + " true", 60);
}

// One namespace on the bridge with an address: a veth pair `veth`e / `veth`p whose far end is in
// the hub (each name is made inside a namespace of this run's, so it needs to be unique there only).
std::string Member(const std::string &ns, const std::string &veth, const std::string &address)
{
    return "ip netns add " + ns + " && ip -n " + ns + " link add name " + veth + "e type veth peer name " + veth +
           "p netns " + kHub + " && ip -n " + ns + " addr add " + address + "/16 dev " + veth + "e && ip -n " + ns +
           " link set dev " + veth + "e up && ip -n " + ns + " link set dev lo up && ip -n " + kHub + " link set dev " +
           veth + "p master hubbr up && ";
}

pid_t Spawn(const std::string &ns, std::vector<std::string> args)
{
    args.insert(args.begin(), {"ip", "netns", "exec", ns, NORVALE_CLI});
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of `pid`, waited for at most `ms` (then it is killed: -1).
int Reap(pid_t pid, int ms)
{
    int status = 0;
    for (int waited = 0; waited < ms; waited += 20) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        ::poll(nullptr, 0, 20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

class CliFleet : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "skipped: network namespaces for the fleet need root";
        if (RunScript("command -v ip") != 0)
            GTEST_SKIP() << "skipped: no ip(8) here";
        RemoveFleet();
        std::string script = "set -e; ip netns add " + kHub + " && ip -n " + kHub +
                             " link add name hubbr type bridge && " + "ip -n " + kHub + " link set dev hubbr up && ";
        script += Member(kServer, "srv", kServerAddress);
        for (int i = 1; i <= kClients; ++i)
            script += Member(ClientNamespace(i), Client(i), "10.29.1." + std::to_string(i));
        script += "true";
        if (RunScript(script) != 0) {
            RemoveFleet();
            GTEST_SKIP() << "skipped: this machine refused the fleet's namespaces";
        }
        char pattern[] = "/tmp/nv29-fleet-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            fs::remove_all(dir_);
        if (::geteuid() == 0)
            RemoveFleet();
    }
    fs::path dir_;
};

}  // namespace

TEST_F(CliFleet, FiftyInstancesMergeToExactlyWhatWasSent)
{
    const std::string serverFile = (dir_ / "server.json").string();
    const pid_t server = Spawn(kServer, {"udp-server", "--host", kServerAddress, "-p", std::to_string(kPort), "--json",
                                         "--name", "server", "--output", serverFile, "--duration", "120"});
    ASSERT_GT(server, 0);
    for (int i = 0; i < 250 && !fs::exists(serverFile); ++i)
        ::poll(nullptr, 0, 20);  // its listen line shows it is bound
    ::poll(nullptr, 0, 100);
    std::vector<pid_t> clients;
    std::vector<std::string> files = {serverFile};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kClients; ++i) {
        files.push_back((dir_ / (Client(i) + ".json")).string());
        clients.push_back(Spawn(ClientNamespace(i),
                                {"client", "--udp", kServerAddress, std::to_string(kPort), "--send-hex",
                                 "00112233445566778899AABBCCDDEEFF", "--every", "100", "--count", std::to_string(kRows),
                                 "--json", "--name", Client(i), "--output", files.back()}));
        ASSERT_GT(clients.back(), 0);
    }
    for (pid_t pid : clients)
        EXPECT_EQ(Reap(pid, 60000), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::poll(nullptr, 0, 300);  // the last datagrams cross the bridge
    ::kill(server, SIGTERM);
    EXPECT_EQ(Reap(server, 10000), 0);

    const std::string mergedFile = (dir_ / "merged.txt").string();
    std::string command = std::string(NORVALE_CLI) + " merge";
    for (const std::string &f : files)
        command += " " + f;
    const int status = std::system((command + " > " + mergedFile).c_str());
    std::ifstream in(mergedFile);
    const std::string merged(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(WEXITSTATUS(status), 0) << merged;
    const long long sent = (long long)kClients * kRows * kRowBytes;
    EXPECT_NE(merged.find("instances: " + std::to_string(kClients + 1) + "\n"), std::string::npos) << merged;
    // The server received what the clients together sent, and the clients received nothing.
    EXPECT_NE(merged.find("RX " + std::to_string(sent) + "\tTX " + std::to_string(sent) + "\t"), std::string::npos)
        << merged;
    EXPECT_NE(merged.find("server\tevents "), std::string::npos) << merged;
    EXPECT_NE(merged.find("\tinvalid: 0\n"), std::string::npos) << merged;
    std::printf("fleet: %d clients x %d datagrams of %d bytes in %.1f s; merged:\n%s", kClients, kRows, kRowBytes,
                seconds, merged.substr(merged.find("total")).c_str());
}

// udp-server --multicast GROUP%IFACE joins the group on that adapter and takes what is sent to
// it: in a namespace of its own with lo up and multicast on, a client sends to the group.
TEST(CliMulticast, TheServerJoinsTheGroupOnTheAdapterNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: a network namespace of its own needs root";
    const std::string ns = OwnNamespace("mc");
    ASSERT_EQ(RunScript("ip netns add " + ns + " && ip -n " + ns + " link set lo up multicast on && ip -n " + ns +
                        " route add 224.0.0.0/4 dev lo"),
              0);
    char pattern[] = "/tmp/nv29-mc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string out = (dir / "server.json").string();
    const pid_t server = Spawn(ns, {"udp-server", "--multicast", "239.29.0.2%lo", "-p", "29600", "--json", "--output",
                                    out, "--duration", "20"});
    ASSERT_GT(server, 0);
    for (int i = 0; i < 250 && !fs::exists(out); ++i)
        ::poll(nullptr, 0, 20);
    ::poll(nullptr, 0, 200);
    const pid_t client =
        Spawn(ns, {"client", "--udp", "239.29.0.2", "29600", "--send", "to the group", "--count", "1", "--quiet"});
    EXPECT_EQ(Reap(client, 10000), 0);
    std::string text;
    for (int i = 0; i < 100 && text.find("to the group") == std::string::npos; ++i) {
        ::poll(nullptr, 0, 50);
        std::ifstream in(out);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    ::kill(server, SIGTERM);
    EXPECT_EQ(Reap(server, 10000), 0);
    EXPECT_NE(text.find("\"event\":\"data\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"text\":\"to the group\""), std::string::npos) << text;
    fs::remove_all(dir);
    RunScript("ip netns del " + ns);
}

// A TCP connect that gets no answer gives up after -w, naming the address and the reason: in a
// namespace of its own, towards an address whose packets nobody takes.
TEST(CliConnectTimeout, AConnectWithoutAnswerGivesUpAfterTheTimeout)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: a network namespace of its own needs root";
    const std::string ns = OwnNamespace("ct");
    // The far end of a veth pair with no address, and a neighbour entry that points at nobody: the
    // SYNs leave and nothing answers them.
    ASSERT_EQ(RunScript("ip netns add " + ns + " && ip -n " + ns +
                        " link add name v0 type veth peer name v1 && ip -n " + ns +
                        " addr add 10.29.9.1/24 dev v0 && ip -n " + ns + " link set v0 up && ip -n " + ns +
                        " link set v1 up && ip -n " + ns +
                        " neigh add 10.29.9.2 lladdr 02:00:00:00:00:29 dev v0 nud permanent"),
              0);
    char pattern[] = "/tmp/nv29-ct-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string err = (dir / "err.txt").string();
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "ip netns exec " + ns + " " + std::string(NORVALE_CLI) +
                                " client --tcp 10.29.9.2 29700 --send x -w 1.5 2>" + err;
    const int status = RunScript(command, 30);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(err);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 20.0);  // the default would be 20 s
    EXPECT_NE(text.find("无法连接服务器! 10.29.9.2:29700: "), std::string::npos) << text;
    fs::remove_all(dir);
    RunScript("ip netns del " + ns);
}
