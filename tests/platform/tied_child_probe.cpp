// Starts `/bin/sleep 600` as a tied child, prints its pid, then ends as the mode says: "exit"
// (a plain exit, the child left running), "kill" (SIGKILL of itself) or "segv" (a crash).
// Quit signals are blocked first, as the program blocks them in every thread.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/tied_child.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  auto pid = dorvu::launchTiedChild("/bin/sleep", {"600"});
  if (!pid) return 3;
  std::printf("%d\n", int(*pid));
  std::fflush(stdout);
  const std::string mode = argv[1];
  if (mode == "kill") ::raise(SIGKILL);
  if (mode == "segv") {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  ::_exit(0);
}
