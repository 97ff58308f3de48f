/* Small measuring helpers for bench/run.py, in C so that they cost next to nothing.
 *
 *   zarvo_bench_probe cpu PID
 *       prints the CPU time (user + system) of process PID in nanoseconds, from its
 *       process CPU clock: the figure behind /proc/PID/stat without the 10 ms ticks
 *   zarvo_bench_probe startup RUNS WORKDIR PROGRAM [ARG...]
 *       starts PROGRAM RUNS times, each with a fresh HOME under WORKDIR and a fresh port
 *       (every ARG "{port}" is replaced by it), and times exec -> first answered
 *       GET /api/state, polling every millisecond; prints each time and the median
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kStartLimitSeconds = 20, kStopLimitSeconds = 5, kMaxRuns = 1000 };

static volatile sig_atomic_t g_child = 0;

/* Stopped from outside (the bench's trap): take the program being timed along. */
static void on_stop(int signal_number) {
  if (g_child > 0) {
    kill((pid_t)g_child, SIGKILL);
  }
  _exit(128 + signal_number);
}

static double seconds_between(const struct timespec* a, const struct timespec* b) {
  return (double)(b->tv_sec - a->tv_sec) + (double)(b->tv_nsec - a->tv_nsec) / 1e9;
}

static int free_port(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      getsockname(fd, (struct sockaddr*)&address, &size) != 0) {
    perror("probe: no free port");
    exit(1);
  }
  close(fd);
  return ntohs(address.sin_port);
}

/* One GET /api/state; 1 when it was answered with status 200. */
static int state_answered(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return 0;
  }
  struct timeval limit = {kStopLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char request[128];
  int size = snprintf(request, sizeof request,
                      "GET /api/state HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
  if (write(fd, request, (size_t)size) != size) {
    close(fd);
    return 0;
  }
  char head[32] = {0};
  size_t have = 0;
  char sink[4096];
  for (;;) {
    ssize_t got = read(fd, sink, sizeof sink);
    if (got <= 0) {
      break;
    }
    for (ssize_t i = 0; i < got && have < sizeof head - 1; ++i) {
      head[have++] = sink[i];
    }
  }
  close(fd);
  return strncmp(head, "HTTP/1.", 7) == 0 && strncmp(head + 8, " 200", 4) == 0;
}

/* The environment of a timed start: this one with HOME replaced and the XDG
 * folders removed, so that settings and log land in the fresh HOME. */
static char** fresh_environment(const char* home) {
  size_t count = 0;
  while (environ[count] != NULL) {
    ++count;
  }
  char** out = calloc(count + 2, sizeof *out);
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    const char* entry = environ[i];
    if (strncmp(entry, "HOME=", 5) == 0 || strncmp(entry, "XDG_", 4) == 0) {
      continue;
    }
    out[used++] = (char*)entry;
  }
  char* home_entry = malloc(strlen(home) + 6);
  sprintf(home_entry, "HOME=%s", home);
  out[used++] = home_entry;
  out[used] = NULL;
  return out;
}

static void stop_child(pid_t pid) {
  kill(pid, SIGTERM);
  for (int waited_ms = 0; waited_ms < kStopLimitSeconds * 1000; ++waited_ms) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      g_child = 0;
      return;
    }
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  g_child = 0;
}

/* Seconds from exec to the first answered request; negative on failure. */
static double time_one_start(int run, const char* workdir, int argc, char** argv) {
  char home[4096];
  snprintf(home, sizeof home, "%s/start-%03d", workdir, run);
  if (mkdir(home, 0700) != 0 && errno != EEXIST) {
    perror("probe: cannot make the HOME folder");
    return -1;
  }
  char log_path[4200];
  snprintf(log_path, sizeof log_path, "%s/output.log", home);

  const int port = free_port();
  char port_text[16];
  snprintf(port_text, sizeof port_text, "%d", port);
  char** args = calloc((size_t)argc + 1, sizeof *args);
  for (int i = 0; i < argc; ++i) {
    args[i] = strcmp(argv[i], "{port}") == 0 ? port_text : argv[i];
  }
  char** env = fresh_environment(home);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, NULL, args, env);
  posix_spawn_file_actions_destroy(&actions);
  free(args);
  if (spawned != 0) {
    fprintf(stderr, "probe: cannot start %s: %s\n", argv[0], strerror(spawned));
    return -1;
  }
  g_child = pid;

  double elapsed = -1;
  for (long tick = 1; tick <= (long)kStartLimitSeconds * 1000; ++tick) {
    if (state_answered(port)) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      elapsed = seconds_between(&start, &now);
      break;
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      g_child = 0;
      fprintf(stderr, "probe: %s ended before answering (see %s)\n", argv[0], log_path);
      return -1;
    }
    /* The next poll on the next whole millisecond after exec. */
    struct timespec next = start;
    next.tv_nsec += tick * 1000000L;
    next.tv_sec += next.tv_nsec / 1000000000L;
    next.tv_nsec %= 1000000000L;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  stop_child(pid);
  if (elapsed < 0) {
    fprintf(stderr, "probe: no answer from %s within %d s (see %s)\n", argv[0], kStartLimitSeconds,
            log_path);
  }
  return elapsed;
}

static int compare_doubles(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static int startup(int runs, const char* workdir, int argc, char** argv) {
  if (runs < 1 || runs > kMaxRuns) {
    fprintf(stderr, "probe: RUNS must be 1..%d\n", kMaxRuns);
    return 2;
  }
  double times[kMaxRuns];
  printf("times_ms");
  for (int run = 0; run < runs; ++run) {
    times[run] = time_one_start(run, workdir, argc, argv);
    if (times[run] < 0) {
      printf("\n");
      return 1;
    }
    printf(" %.2f", times[run] * 1000);
    fflush(stdout);
  }
  qsort(times, (size_t)runs, sizeof times[0], compare_doubles);
  const double median =
      runs % 2 == 1 ? times[runs / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
  printf("\nmedian_ms %.2f\nmin_ms %.2f\nmax_ms %.2f\n", median * 1000, times[0] * 1000,
         times[runs - 1] * 1000);
  return 0;
}

static int process_cpu(pid_t pid) {
  clockid_t clock;
  struct timespec used;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
    fprintf(stderr, "probe: no CPU clock for process %d\n", (int)pid);
    return 1;
  }
  printf("%lld\n", (long long)used.tv_sec * 1000000000LL + used.tv_nsec);
  return 0;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, on_stop);
  signal(SIGINT, on_stop);
  signal(SIGHUP, on_stop);
  if (argc == 3 && strcmp(argv[1], "cpu") == 0) {
    return process_cpu((pid_t)atoi(argv[2]));
  }
  if (argc >= 5 && strcmp(argv[1], "startup") == 0) {
    return startup(atoi(argv[2]), argv[3], argc - 4, argv + 4);
  }
  fprintf(stderr, "usage: %s cpu PID | startup RUNS WORKDIR PROGRAM [ARG...]\n", argv[0]);
  return 2;
}
