/* The yardstick for the dashboard server: the least a loopback HTTP server can do.
 *
 * One thread, blocking sockets, one connection at a time: accept, read the
 * request head, answer a fixed 1 KB JSON body as HTTP/1.0, close.
 * Usage: zarvo_bench_reference_server PORT   (listens on 127.0.0.1:PORT until killed)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { kBodySize = 1024 };

static char g_answer[512 + kBodySize];
static size_t g_answer_size;

/* A JSON object of exactly kBodySize bytes: {"pad":"xxx...x"}. */
static void build_answer(void) {
  char body[kBodySize + 1];
  const char* head = "{\"pad\":\"";
  const char* tail = "\"}";
  size_t fill = kBodySize - strlen(head) - strlen(tail);
  size_t at = 0;
  memcpy(body + at, head, strlen(head));
  at += strlen(head);
  memset(body + at, 'x', fill);
  at += fill;
  memcpy(body + at, tail, strlen(tail));
  at += strlen(tail);
  body[at] = '\0';
  int head_size = snprintf(g_answer, sizeof g_answer,
                           "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: %d\r\n\r\n",
                           kBodySize);
  memcpy(g_answer + head_size, body, kBodySize);
  g_answer_size = (size_t)head_size + kBodySize;
}

/* Reads until the blank line that ends the request head (a GET has no body),
 * so closing never discards unread bytes (which would reset the connection). */
static int read_head(int fd) {
  char buffer[4096];
  size_t have = 0;
  for (;;) {
    ssize_t got = read(fd, buffer + have, sizeof buffer - 1 - have);
    if (got <= 0) {
      return -1;
    }
    have += (size_t)got;
    buffer[have] = '\0';
    if (strstr(buffer, "\r\n\r\n") != NULL || strstr(buffer, "\n\n") != NULL) {
      return 0;
    }
    if (have >= sizeof buffer - 1) {
      return -1;
    }
  }
}

static void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put <= 0) {
      return;
    }
    data += put;
    size -= (size_t)put;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  build_answer();

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    perror("reference_server: cannot listen");
    return 1;
  }
  for (;;) {
    int client = accept(listener, NULL, NULL);
    if (client < 0) {
      continue;
    }
    /* A silent client must not hold the only thread for ever. */
    struct timeval limit = {5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (read_head(client) == 0) {
      write_all(client, g_answer, g_answer_size);
    }
    close(client);
  }
}
