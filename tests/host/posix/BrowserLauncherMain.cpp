// Starts a program with this process's standard handles and waits for it, as
// a browser starts its native host. Copied under a browser's executable name,
// it lets a test play the browser that started the host.
//   <launcher> PROGRAM [ARGUMENTS...]
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t child = 0;
  if (posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 3;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return 4;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}
