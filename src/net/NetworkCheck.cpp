#include "net/NetworkCheck.h"

#include "net/Socket.h"

bool CheckWinsock()
{
    return Socket::createTcp().isValid();  // the probe closes itself
}
