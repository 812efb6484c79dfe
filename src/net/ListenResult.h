// How starting a server went, for the TCP and the UDP server alike.
#pragma once

enum class ListenResult { Ok, BadParameters, BindFailed };
