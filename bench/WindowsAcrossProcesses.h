#pragma once
// Window messages between two processes (Windows): the send round trip and
// the rate of posted messages to a peer (a copy of nx_bench_windows with
// --peer). On POSIX processes talk over the link instead (nx_bench_link).

namespace nx::bench {

// Prints its lines; false when the peer failed.
bool MeasureAcrossProcesses();
// The peer's side: one window that answers until told to quit.
int RunWindowPeer();

}  // namespace nx::bench
