// How starting a server went, for the TCP and the UDP server alike.
#pragma once

// Refused: the page did not try, and has already said why (a box and a log line).
enum class ListenResult { Ok, BadParameters, BindFailed, Refused };
