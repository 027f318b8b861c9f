// camsim-remote's parts (camsim/remote/session.cpp starts them): the view,
// the agent and the mirror, and what passes between the last two.
#pragma once

#include <sys/types.h>

// The session's directory on the camera, as the host uploads it.
inline constexpr char kSessionBin[] = "bin";
inline constexpr char kSessionSrc[] = "src";
inline constexpr char kSessionBackend[] = "backend";
inline constexpr char kSessionSim[] = "sim";
// The view's root and the device's /run/camsim, made by the session.
inline constexpr char kSessionView[] = "view";
inline constexpr char kSessionRun[] = "run";
// The records in the view, which the mirror scans.
inline constexpr char kViewSim[] = "/sim";

// What the agent asks the mirror on its pipe (one byte): a last scan, then
// the frame that says why the stream ends; the mirror answers with one byte.
inline constexpr char kFlushReboot = 'r';
inline constexpr char kFlushPowerOff = 'p';
inline constexpr char kFlushQuit = 'q';
inline constexpr char kFlushFailed = 'f';
// How long the agent waits for the mirror's answer.
inline constexpr int kFlushWaitMs = 2000;

// The session's private view of the camera's tree, entered with chroot;
// false (with a line on stderr) when any step fails.
bool view_enter(const char *session);

// The agent: the camera's programs' keeper (camsim/remote/agent.cpp). Reads
// the control lines on control, asks the mirror on flush, reads its answer
// on answer.
[[noreturn]] void agent_run(int control, int flush, int answer);

// The mirror: the stream on standard output, the control lines from
// standard input to the agent (camsim/remote/mirror.cpp). Its exit status.
int mirror_run(pid_t agent, int control, int flush, int answer);
