// The mirror's scanner: what changed under the session's /sim since it was
// last looked at, as frames on the stream to the host, which keeps the
// run's sim/ directory the same as the camera's:
//
//     W <size> <path>\n<size bytes>            the file's whole content
//     A <offset> <size> <path>\n<size bytes>   bytes written at offset
//     D <path>\n                               the file is gone
//
// Regular files only (FIFOs, sockets and links are left out), paths relative
// to the root, of [A-Za-z0-9._-] components only. Per file, against what was
// last sent: the same inode, size and modification time is no change; the
// same inode, larger, with the last bytes before the old end unchanged is
// an append; anything else is the whole file again.
#pragma once

#include <cstddef>

// The most one frame carries: a larger file goes as a W and then A frames.
inline constexpr std::size_t kFrameBytes = 1 << 20;
// The longest path a frame names.
inline constexpr std::size_t kFramePathBytes = 255;
// How much of a file's end must be unchanged for an append.
inline constexpr std::size_t kAppendCheckBytes = 64;

// Takes the files under root as the host already has them (uploaded):
// nothing is sent for them until they change. False when root cannot be read.
bool scan_start(const char *root);
// One scan: the frames of every change, written to out, the changed files
// oldest modification time first, then the files that are gone. False when
// out cannot be written (the host went away).
bool scan_send(int out);
// True when path (relative) may be named in a frame.
bool scan_path_allowed(const char *path);
