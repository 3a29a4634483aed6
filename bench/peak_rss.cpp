// peak_rss [-i IN] [-o OUT] PROGRAM ARGS...
// Runs PROGRAM once, standard input and output optionally from and to files, and
// prints "WALL_SECONDS PEAK_RSS_KIB EXIT_STATUS". A launcher this small keeps the
// peak that wait4 reports (which includes the process before exec) down to the
// program's own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  int first = 1;
  while (first + 1 < argc && (std::strcmp(argv[first], "-i") == 0 || std::strcmp(argv[first], "-o") == 0)) {
    (argv[first][1] == 'i' ? in : out) = argv[first + 1];
    first += 2;
  }
  if (first >= argc) {
    std::fputs("usage: peak_rss [-i IN] [-o OUT] PROGRAM ARGS...\n", stderr);
    return 2;
  }
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (in != nullptr) {
      const int fd = open(in, O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
    }
    if (out != nullptr) {
      const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    }
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double wall = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  std::printf("%.6f %ld %d\n", wall, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}
