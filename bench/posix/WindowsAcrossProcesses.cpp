/*
 * Prints a note that windows take no messages across processes and reports success; the peer role
 * returns 1.
 */
#include "WindowsAcrossProcesses.h"

#include <cstdio>

namespace nx::bench {

bool MeasureAcrossProcesses() {
  std::printf("across processes: windows of other processes take no messages here\n");
  return true;
}

int RunWindowPeer() { return 1; }

}  // namespace nx::bench
