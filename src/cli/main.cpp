// norvale-cli: the jobs of the TCP server, UDP server, client and capture pages from a script,
// on the same engines as the window and without a display.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/CliArgs.h"
#include "cli/CliOutput.h"
#include "cli/Commands.h"
#include "codec/TextCodec.h"

namespace {

const char kUsage[] = "Usage: norvale-cli COMMAND [options]\n"
                      "The jobs of Norvale's pages from the command line:\n"
                      "  tcp-server   listen for TCP clients, show what they send, echo or answer\n"
                      "  udp-server   receive datagrams, show them, echo or answer\n"
                      "  client       connect over TCP or UDP, send rows once or on a timer, show the replies\n"
                      "  capture      capture IPv4 packets, list, record (ippacket.txt) and write .pcap files\n"
                      "  merge        one summary of many instances' --json outputs\n"
                      "  serial       open a serial line, send rows once or on a timer, show what the device sends\n"
                      "'norvale-cli COMMAND --help' describes each command and the options they share.\n"
                      "  -V, --version   the program's version (also after any command)\n";

}  // namespace

// Picks the command by its first word and returns that command's status as the exit status. The 2
// passed on is the index in argv of the first argument after the command's name.
int main(int argc, char **argv)
{
    // Must come before argv[1] is made into a string_view, since with no arguments that entry is
    // null.
    if (argc < 2)
        return UsageError("", "a command is needed");
    const std::string_view command = argv[1];
    // Help is recognised here only as the first word; after a command's name it is left to that
    // command.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    // Only a first word that begins with '-' is tried as a version request. One that is not falls
    // through the comparisons below and ends as an unknown command.
    if (command.starts_with('-') && AsksForVersion(argc, argv, 1)) {
        std::fputs(kVersionText, stdout);
        return kExitDone;
    }
    if (command == "tcp-server")
        return RunTcpServer(argc, argv, 2);
    if (command == "udp-server")
        return RunUdpServer(argc, argv, 2);
    if (command == "client")
        return RunClient(argc, argv, 2);
    if (command == "capture")
        return RunCapture(argc, argv, 2);
    if (command == "merge")
        return RunMerge(argc, argv, 2);
    if (command == "serial")
        return RunSerial(argc, argv, 2);
    // The name is copied into a std::string because a string_view cannot be joined to a literal
    // with +.
    return UsageError("", "unknown command: " + std::string(command));
}
