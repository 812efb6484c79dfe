// Reading a connected stream socket the way the pages' notifiers do: one non-blocking recv, and
// what its result means. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// What one non-blocking read of a connection means: bytes arrived (a read event), the remote end
// closed or reset it (a close event), or nothing is waiting.
enum class ReadEvent { Data, Closed, Nothing };

// One non-blocking recv of at most `size` (at least 1) bytes.
ssize_t ReadClient(int fd, uint8_t *buffer, size_t size);
// The meaning of ReadClient's result; `error` is errno taken right after it.
ReadEvent ClassifyRead(ssize_t result, int error);
// EAGAIN, EWOULDBLOCK or EINTR: try again later, nothing is wrong.
bool IsTransientError(int error);
