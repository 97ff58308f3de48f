// The dashboard's HTTP server on 127.0.0.1: one thread, one connection at a
// time, one request per connection, every answer HTTP/1.0 followed by the
// close of the connection.
//
// Requests are parsed here and handed whole (body included) to the request
// function. A request that cannot be parsed gets an error answer (400, 413,
// 431 or 505); a connection that closes before its request line, or whose
// first line is blank, gets no answer. A connection whose request has not
// fully arrived within the time limit is closed without an answer, and so is
// one that does not take a piece of its answer within that time. When the request function
// throws or the client goes away during the answer, nothing more is sent, the
// connection is closed and one line naming the client goes to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dashboard/http_message.h"

namespace zarvo {

using RequestFunction = std::function<HttpResponse(const HttpRequest&)>;

// A port on 127.0.0.1 that was free a moment ago, as the system assigned it.
// Throws std::system_error when no socket can be bound.
uint16_t find_free_port();

class DashboardServer {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(10);

  // Binds and listens on 127.0.0.1:`port` (0: a port the system picks).
  // Throws std::system_error, e.g. "cannot listen on 127.0.0.1:8080: Address
  // already in use".
  DashboardServer(uint16_t port, RequestFunction handle,
                  std::chrono::milliseconds time_limit = kDefaultTimeLimit);
  ~DashboardServer();  // stops

  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Serves on a thread of its own until stop().
  void start();
  // Ends the loop and waits until it has ended: at once when idle or while a
  // request is still arriving; a request being handled or answered is
  // finished first. Safe to call more than once and from any thread.
  void stop();

  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace zarvo
