/* A stand-in instrument on one end of a virtual serial line (socat's second pty).
 *
 *   zarvo_bench_instrument DEVICE answer SECONDS
 *       answers every "R" it reads with one 40-byte CSV line
 *   zarvo_bench_instrument DEVICE stream SECONDS
 *       writes that line every millisecond, asked or not
 * Ends after SECONDS at the latest, or when the line goes away.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

/* 39 characters and the line feed: 40 bytes, five numeric channels. */
static const char kLine[] = "23.456,1013.25,47.125,0.98765,12345.678\n";

static int write_line(int fd) {
  size_t left = sizeof kLine - 1;
  const char* at = kLine;
  while (left > 0) {
    ssize_t put = write(fd, at, left);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return -1;
    }
    at += put;
    left -= (size_t)put;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[2], "answer") != 0 && strcmp(argv[2], "stream") != 0)) {
    fprintf(stderr, "usage: %s DEVICE answer|stream SECONDS\n", argv[0]);
    return 2;
  }
  if (sizeof kLine - 1 != 40) {
    fprintf(stderr, "instrument: the line must be 40 bytes\n");
    return 2;
  }
  alarm((unsigned)atoi(argv[3])); /* the default action ends the process */
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror("instrument: cannot open the line");
    return 1;
  }
  struct termios mode;
  if (tcgetattr(fd, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
  }
  if (strcmp(argv[2], "stream") == 0) {
    while (write_line(fd) == 0) {
      usleep(1000);
    }
    return 0;
  }
  char buffer[256];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return 0;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == 'R' && write_line(fd) != 0) {
        return 0;
      }
    }
  }
}
