// The sub-commands of norvale-cli. Each parses its own part of the command line (argv[first]
// onwards), runs until it is done, and gives the exit status.
#pragma once

int RunTcpServer(int argc, char **argv, int first);
int RunUdpServer(int argc, char **argv, int first);
int RunClient(int argc, char **argv, int first);
int RunCapture(int argc, char **argv, int first);
int RunMerge(int argc, char **argv, int first);
int RunSerial(int argc, char **argv, int first);
