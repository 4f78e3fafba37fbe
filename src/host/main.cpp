/*
 * Entry point that hands the host runner its action-handler factory.
 */
#include "actions/uNXActionHandler.h"
#include "host/uNativeMsgApplication.h"

int main() { return nx::RunHostProcess(&nx::CreateNXActionHandler); }
