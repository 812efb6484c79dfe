// The command line of the real program, run as a child without any display: --help, --version,
// refused arguments, and the data directory flags.
#include <gtest/gtest.h>
#include <ostream>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/CommandLine.h"

namespace {

// The defaults double as the result of a failed start: status -1 and no output.
struct ChildRun {
    int status = -1;  // exit code, or -1 when it did not exit by itself within the time
    std::string out, err;
};

// Runs the program with `args` and the environment `env` only; at most 10 s.
ChildRun RunProgram(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    // Close-on-exec keeps the pipe ends themselves out of the new program; the copies dup2 makes
    // on 1 and 2 do not inherit the flag and stay open.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char *> argv{const_cast<char *>(NORVALE_BINARY)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(NORVALE_BINARY, argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(out[1]);
    close(err[1]);
    ChildRun run;
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::string *into[2] = {&run.out, &run.err};
    int open = 2;
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish its stdout. Ten seconds of silence on both ends the loop.
    for (int round = 0; open > 0 && round < 1000; ++round) {
        if (poll(fds.data(), fds.size(), 10000) <= 0)
            break;
        for (size_t i = 0; i < fds.size(); ++i) {
            // A closed pipe is marked with -1, which poll skips. POLLHUP may come without POLLIN,
            // and the read it leads to returns 0 and closes the pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                into[i]->append(buffer, size_t(n));
            }
        }
    }
    for (const pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    // Up to 200 waits of 50 ms give the child 10 s to exit after its output has ended.
    for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i)
        usleep(50000);
    // Returns 0 only if the child still runs. When the loop has already reaped it, this call fails
    // with -1 and the status stored by the loop stands.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        // Reaps the killed child so that no zombie is left. The result keeps status -1 together
        // with the output read so far.
        waitpid(child, &status, 0);
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// No DISPLAY, WAYLAND_DISPLAY or platform: nothing here may need a screen.
std::vector<std::string> NoDisplay(std::vector<std::string> more = {})
{
    more.push_back("HOME=/nonexistent-home");
    more.push_back("PATH=/usr/bin:/bin");
    return more;
}

struct FlagCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *stdoutHas;  // "" when stdout must stay empty
    const char *stderrHas;  // "" when stderr must stay empty
};

// Found by gtest through argument-dependent lookup, so that a failure shows the case's name
// instead of a dump of its bytes.
void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.name;
}

class CommandLineFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CommandLineFlags, EndsAtOnceWithoutADisplay)
{
    const FlagCase &c = GetParam();
    const ChildRun run = RunProgram(c.args, NoDisplay());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.stdoutHas)
        EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << run.out;
    else
        EXPECT_EQ(run.out, "");
    // For --frobnicate the message's newline is at index 39, so the usage must start at 40. If
    // both searches failed, npos + 1 wraps to 0 and still differs from npos.
    if (*c.stderrHas) {
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
        // One line of its own, then the usage.
        EXPECT_EQ(run.err.find('\n') + 1, run.err.find("Usage: norvale")) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
}

// A request that is answered exits with 0, a refused argument with 2; the data directory tests
// below expect 1 for a start that fails later.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineFlags,
    ::testing::Values(FlagCase{"Help", {"--help"}, 0, "--data-dir-default", ""},
                      FlagCase{"HelpNamesTheFilesAndSettings", {"--help"}, 0, "norvale/norvale.conf", ""},
                      FlagCase{"HelpBeforeAnUnknownFlagStillHelps", {"--help", "--bogus"}, 0, "Usage: norvale", ""},
                      FlagCase{"Version", {"--version"}, 0, "Norvale 3.03\n", ""},
                      FlagCase{"UnknownFlag", {"--frobnicate"}, 2, "", "norvale: unknown argument: --frobnicate\n"},
                      FlagCase{"QtFlagsAreNotOurs", {"-platform", "offscreen"}, 2, "", "unknown argument: -platform"},
                      FlagCase{"PlainWord", {"datacmd.ini"}, 2, "", "unknown argument: datacmd.ini"},
                      FlagCase{"DataDirWithoutDirectory", {"--data-dir"}, 2, "", "--data-dir needs a directory"},
                      FlagCase{"DataDirEmpty", {"--data-dir="}, 2, "", "--data-dir needs a directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// The table only looks for the text somewhere in stdout; here nothing may stand before or after
// it.
TEST(CommandLineVersion, PrintsExactlyTheVersionLine)
{
    const ChildRun run = RunProgram({"--version"}, NoDisplay());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Norvale 3.03\n");
}

class DataDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/norvale-datadir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static unsigned mode(const std::string &path)
    {
        struct stat st {};
        // A missing path or a non-directory gives 0, which matches none of the modes expected
        // below. The mask drops the file type but keeps the setuid, setgid and sticky bits, so a
        // stray one would show.
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0;
    }

    std::string root_;
};

// The flag is acted on before the display check, which then ends the child: the directory is
// there with mode 0700 however far the start got.
TEST_F(DataDirectory, DefaultIsCreatedPrivateUnderXdgDataHome)
{
    const ChildRun run = RunProgram({"--data-dir-default"}, NoDisplay({"XDG_DATA_HOME=" + root_ + "/share"}));
    EXPECT_EQ(run.status, 1) << run.err;  // no display
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    EXPECT_EQ(mode(root_ + "/share/norvale"), 0700u);
    // The parent did not exist either, so both levels are made by the program and both must be
    // private.
    EXPECT_EQ(mode(root_ + "/share"), 0700u);
}

TEST_F(DataDirectory, DefaultFallsBackToHomeAndKeepsAnExistingDirectoryAsItIs)
{
    ASSERT_EQ(mkdir((root_ + "/.local").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/.local/share").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/.local/share/norvale").c_str(), 0750), 0);
    // mkdir's mode is cut by the umask (077 would leave 0700), while chmod sets it exactly. 0750
    // has to differ from the 0700 of a fresh directory, or a changed mode would go unnoticed.
    chmod((root_ + "/.local/share/norvale").c_str(), 0750);
    // NoDisplay is not used because HOME must point into the fixture's directory. The child shares
    // the test's working directory, so a relative path wrongly followed would appear where the
    // last check looks.
    const ChildRun run = RunProgram({"--data-dir-default"}, {"HOME=" + root_, "XDG_DATA_HOME=relative/ignored"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(mode(root_ + "/.local/share/norvale"), 0750u);
    EXPECT_FALSE(std::filesystem::exists("relative/ignored"));
}

TEST_F(DataDirectory, UnusableDirectoryEndsWithItsReason)
{
    const std::string file = root_ + "/plain";
    // A failed open passes -1 to close, which fails as well, so one assertion covers both calls.
    ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // Nothing can be created below a regular file, whatever the user's rights, so this fails even
    // when the tests run as root.
    const ChildRun run = RunProgram({"--data-dir", file + "/sub"}, NoDisplay());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot use the data directory " + file + "/sub"), std::string::npos) << run.err;
}

// An empty expected value means that neither variable gives a usable directory.
struct DefaultCase {
    const char *name;
    const char *xdg;   // nullptr: unset
    const char *home;  // nullptr: unset
    const char *expected;
};

void PrintTo(const DefaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class DefaultDataDirFromEnvironment : public ::testing::TestWithParam<DefaultCase> {};

// Calls the function inside the test process, so the real environment is changed and has to be put
// back.
TEST_P(DefaultDataDirFromEnvironment, Resolves)
{
    const DefaultCase &c = GetParam();
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string savedXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    const std::string got = DefaultDataDir();
    // Restored before the check, so the later tests see the old environment whatever the outcome.
    savedXdg.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    savedHome.empty() ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(got, c.expected);
}

// Only an absolute path counts: "data" falls through to HOME, and a relative HOME leaves nothing.
// A trailing slash must not be doubled, so "/x/data/" and "/x/data" give the same result.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultDataDirFromEnvironment,
    ::testing::Values(DefaultCase{"Xdg", "/x/data", "/home/u", "/x/data/norvale"},
                      DefaultCase{"XdgTrailingSlash", "/x/data/", "/home/u", "/x/data/norvale"},
                      DefaultCase{"XdgUnset", nullptr, "/home/u", "/home/u/.local/share/norvale"},
                      DefaultCase{"XdgEmpty", "", "/home/u", "/home/u/.local/share/norvale"},
                      DefaultCase{"XdgRelativeIsIgnored", "data", "/home/u", "/home/u/.local/share/norvale"},
                      DefaultCase{"NoWhere", nullptr, nullptr, ""}, DefaultCase{"HomeRelative", nullptr, "home", ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
