// The names of the network namespaces a CLI test makes: its own for each test process, so that
// two suites running at once on one machine never take or remove each other's.
#pragma once

#include <string>
#include <unistd.h>

inline std::string OwnNamespace(const std::string &what)
{
    return "nv29" + what + "-" + std::to_string(::getpid());
}
