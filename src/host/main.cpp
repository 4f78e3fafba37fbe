#include "host/uNativeMsgApplication.h"

// No concrete action handler exists yet: the host reports that and ends.
int main() { return nx::RunHostProcess(nullptr); }
