#pragma once
// Window messages between two processes, measured where windows of other
// processes take them (Windows): the send round trip and the rate of posted
// messages to a peer (a copy of nx_bench_windows with --peer), beside a
// socket round trip. On POSIX a window of another process takes no message
// (processes talk over the link, nx_bench_link): nothing to measure.

namespace nx::bench {

// Prints its lines; false when the peer failed.
bool MeasureAcrossProcesses();
// The peer's side: one window that answers until told to quit.
int RunWindowPeer();

}  // namespace nx::bench
