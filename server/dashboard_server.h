// The dashboard's HTTP server on 127.0.0.1: one request per connection,
// every answer HTTP/1.0 followed by the close of the connection.
//
// Two threads, and two more for long requests. The I/O thread runs the Asio
// loop: it accepts connections and reads the requests of all of them at once
// (at most kConnectionLimit open; beyond that the one that has been silent
// longest is closed), so a client that has not sent its whole request delays
// nobody. Requests are answered one at a time, in the order in which they
// became whole, by whoever holds the answering turn (request_queue.h): a
// quick request (start()'s `lane_of`) that finds no other being answered or
// waiting is answered by the I/O thread at once, which spares the hand-over
// to another thread and its wake-up; every other is queued for the server
// thread, which calls the request function and sends the answer. An answer
// the client does not take at once is finished by the I/O thread while the
// next request is handled. A request that may take long is handed by the
// server thread to the long-request threads (long_requests.h), which answer
// it the same way.
//
// Only the program's own user (and root, on Linux) is served: every
// connection's peer is looked up once, before its request is answered, and a
// request from anyone else gets 403 and a WARNING log line, at most one a
// minute (peer_user.h).
//
// Requests are read by RequestReader (http/request_reader.h): a malformed one
// gets its error answer, a blank or unfinished one none. A connection whose
// request has not fully arrived within the time limit is closed without an
// answer. When the request function throws, nothing is sent and the
// connection is closed. An answer abandoned part way (the client took none
// of it for the time limit, the client went away, the file ended early) ends
// with a reset rather than an orderly close, so that the client cannot take
// a cut-off answer for a whole one. Every abandoned request is reported on
// standard error with the client's address.
//
// The parts: the listening socket (listener.h), one session per connection
// (session.h), the queue of whole requests (request_queue.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_message.h"

namespace zarvo {

// Called for one request at a time (on the I/O thread for the quick ones,
// else on the server thread), and at the same time on the long-request
// threads for the requests that may take long.
using RequestFunction = std::function<HttpResponse(const HttpRequest&)>;
// Which thread may answer a request (http_message.h). Called on the I/O
// thread.
using RequestLaneOf = std::function<RequestLane(const HttpRequest&)>;

// A port on 127.0.0.1 that was free a moment ago, as the system assigned it.
// Throws std::system_error when no socket can be bound.
uint16_t find_free_port();

class DashboardServer {
 public:
  // How long a request may take to arrive, and how long a client may take
  // none of its answer.
  static constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(10);
  static constexpr int kConnectionLimit = 64;

  // Binds and listens on 127.0.0.1:`port` (0: a port the system picks), so
  // that port() is known before the request function is. Connections wait
  // in the backlog until start(). Throws std::system_error, e.g. "cannot
  // listen on 127.0.0.1:8080: Address already in use".
  explicit DashboardServer(uint16_t port, std::chrono::milliseconds time_limit = kDefaultTimeLimit);
  ~DashboardServer();  // stops

  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Serves, on threads of its own until stop(), by calling `handle` for each
  // request that its peer may ask. The users named in `metrics_users` are
  // served GET and HEAD of /metrics alone; a name that is no user is a
  // WARNING log line. `lane_of` tells which thread may answer a request;
  // without it every request waits its turn for the server thread. Does
  // nothing once started or stopped.
  void start(RequestFunction handle, const std::vector<std::string>& metrics_users = {},
             RequestLaneOf lane_of = {});
  // Ends serving and waits until both threads have ended: at once when idle.
  // Requests still arriving and requests waiting for their turn are dropped
  // without an answer; the request being handled, and answers on their way,
  // are finished first. Safe to call more than once and from any thread.
  void stop();

  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace zarvo
