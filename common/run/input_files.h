// Opening what a run reads after its start-up (the area files, a chunk
// index) so that a signal stops a wait for input that never comes.
#pragma once

#include <cstdio>
#include <string>

#include "common/text/cell_record.h"

// fopen for reading. A regular file (or a directory, whose read then fails),
// or a path that does not exist, is fopen's own stream. Anything else (a
// FIFO, a terminal, a device) is opened without blocking and waited for with
// wait_for_input until it has bytes or its end (a FIFO: until its writer has
// written or gone, where fopen returned once the writer had opened), then read
// through a stream whose every read waits the same way. A signal ends either
// wait: the open with nullptr and errno EINTR, a read as a failure (ferror).
std::FILE* open_input(const std::string& path, const char* mode);

// Opens both area files with open_input, the temperatures only once the
// covariates are open; their paths are set first. 0, or 1 with both closed,
// `failed` the path that could not be opened and errno its reason.
int open_area_files(AreaFiles& files, const std::string& covariates, const std::string& temperatures,
                    std::string& failed);

// Closes whatever of the two is open and frees the line buffers.
void close_area_files(AreaFiles& files);
