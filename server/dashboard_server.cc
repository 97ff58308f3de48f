// The dashboard server's Asio loop. Boost.Asio is slow to compile, so only
// a few translation units include it: the server's own, the HTTP request
// reader (Beast's parser) and the serial port collector; the rest of the
// program knows the server by its header.
#include "server/dashboard_server.h"

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/mutex.h"
#include "http/answers.h"
#include "server/listener.h"
#include "server/long_requests.h"
#include "server/peer_user.h"
#include "server/request_queue.h"
#include "server/session.h"
#include "server/socket_error.h"

namespace zarvo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// What a long request refused for want of room is told to wait.
constexpr std::chrono::seconds kRetryLongRequestsAfter{1};

}  // namespace

class DashboardServer::Impl {
 public:
  Impl(uint16_t port, std::chrono::milliseconds time_limit)
      : m_listener(
            m_io, port, kConnectionLimit,
            [this](WholeRequest whole) { return take(std::move(whole)); }, time_limit) {}
  ~Impl() { stop(); }

  uint16_t port() const { return m_listener.port(); }

  void start(RequestFunction handle, const std::vector<std::string>& metrics_users,
             RequestLaneOf lane_of) EXCLUDES(m_control) {
    MutexLock lock(m_control);
    if (m_state != State::bound) {
      return;
    }
    m_state = State::serving;
    m_peer_check = PeerUserCheck::create(metrics_users);
    m_handle = std::move(handle);
    m_lane_of = std::move(lane_of);
    if (m_lane_of) {
      m_long_requests = std::make_unique<LongRequests>([this](WholeRequest whole) {
        respond(m_handle, *whole.session, whole.outcome.request);
      });
    }
    m_listener.start();
    // Keeps the I/O loop running while the server thread may still hand it
    // an answer to finish.
    auto io_work = asio::make_work_guard(m_io);
    m_io_thread = std::thread([this] { run_io_loop(); });
    m_server_thread = std::thread([this, io_work = std::move(io_work)]() mutable {
          serve_requests();
          if (m_long_requests) {
            m_long_requests->stop();  // before the I/O loop may end: their answers use it
          }
          io_work.reset();  // the I/O loop ends once the answers on their way are out
        });
  }

  void stop() EXCLUDES(m_control) {
    MutexLock lock(m_control);
    const bool serving = m_state == State::serving;
    m_state = State::stopped;
    if (!serving) {
      return;
    }
    for (WholeRequest& waiting : m_queue.close()) {
      waiting.session->close(Ending::orderly);  // dropped without an answer
    }
    asio::post(m_io, [this] { m_listener.stop(); });
    m_server_thread.join();
    m_io_thread.join();
  }

 private:
  enum class State { bound, serving, stopped };

  // I/O thread. A handler that throws loses its own connection or, for the
  // listener, the accepting; the loop goes on for the others.
  void run_io_loop() {
    for (;;) {
      try {
        m_io.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "dashboard: the server loop failed: %s\n", e.what());
      } catch (...) {
        std::fputs("dashboard: the server loop failed\n", stderr);
      }
    }
  }

  // I/O thread: a quick request is answered at once when its turn has come,
  // since nothing else waits; the rest queue for the server thread.
  bool take(WholeRequest whole) {
    if (whole.outcome.kind == ReadOutcome::Kind::error_answer) {
      whole.lane = RequestLane::quick;
    } else if (m_lane_of) {
      whole.lane = m_lane_of(whole.outcome.request);
    }
    if (whole.lane == RequestLane::quick && m_queue.take_turn()) {
      answer(std::move(whole));
      m_queue.answered();
      return true;
    }
    return m_queue.push(std::move(whole));
  }

  // Server thread.
  void serve_requests() {
    while (std::optional<WholeRequest> next = m_queue.pop()) {
      answer(std::move(*next));
      m_queue.answered();
    }
  }

  // Whoever holds the answering turn.
  void answer(WholeRequest whole) {
    Session& session = *whole.session;
    ReadOutcome& outcome = whole.outcome;
    // Once per connection, since each has one request. Here rather than at
    // the accept, so that a system slow to tell (Wine takes milliseconds)
    // delays the answers, not the reading of other requests against their
    // time limit.
    const PeerVerdict peer = m_peer_check->check(session.ends().client, session.ends().server);
    if (peer.access == PeerAccess::nothing || (outcome.kind == ReadOutcome::Kind::request &&
                                               !peer_may_ask(peer.access, outcome.request))) {
      refuse(session, peer, outcome);
      return;
    }
    if (outcome.kind == ReadOutcome::Kind::error_answer) {
      session.send_answer(error_answer(outcome.status, !outcome.head, std::time(nullptr)));
      return;
    }
    if (whole.lane == RequestLane::long_running) {
      const bool head = outcome.request.method == "HEAD";
      if (!m_long_requests->hand_over(whole)) {
        session.send_answer(busy_answer(kRetryLongRequestsAfter, !head, std::time(nullptr)));
      }
      return;
    }
    respond(m_handle, session, outcome.request);
  }

  // The answer of `handle`, sent; a request it throws on is abandoned.
  static void respond(const RequestFunction& handle, Session& session,
                      const HttpRequest& request) {
    HttpResponse response;
    try {
      response = handle(request);
    } catch (const std::exception& e) {
      session.abandon(e.what(), Ending::orderly);
      return;
    } catch (...) {
      session.abandon("unknown failure", Ending::orderly);
      return;
    }
    session.send_answer(std::move(response));
  }

  // Nothing of the request runs: the 403 answer, and the log line unless
  // one was logged within the minute.
  void refuse(Session& session, const PeerVerdict& peer, const ReadOutcome& outcome) {
    const bool head = outcome.kind == ReadOutcome::Kind::request ? outcome.request.method == "HEAD"
                                                                 : outcome.head;
    if (std::optional<std::string> line =
            m_refusals.refused(peer, session.client(), RefusalLog::Clock::now())) {
      logger().warn("{}", *line);
    }
    session.send_answer(error_answer(403, !head, std::time(nullptr)));
  }

  asio::io_context m_io;
  RequestQueue m_queue;
  Listener m_listener;

  RefusalLog m_refusals;  // whoever holds the answering turn
  // Set by start(), before the threads start; used there.
  RequestFunction m_handle;
  std::unique_ptr<PeerUserCheck> m_peer_check;
  RequestLaneOf m_lane_of;
  std::unique_ptr<LongRequests> m_long_requests;  // with m_lane_of only

  Mutex m_control;  // start() and stop() against each other
  State m_state GUARDED_BY(m_control) = State::bound;
  std::thread m_io_thread GUARDED_BY(m_control);
  std::thread m_server_thread GUARDED_BY(m_control);
};

uint16_t find_free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
  boost::system::error_code ec;
  acceptor.open(any_port.protocol(), ec);
  if (!ec) {
    acceptor.bind(any_port, ec);
  }
  const uint16_t port = ec ? 0 : acceptor.local_endpoint(ec).port();
  if (ec) {
    throw SocketError(ec, "cannot find a free port on 127.0.0.1");
  }
  return port;
}

DashboardServer::DashboardServer(uint16_t port, std::chrono::milliseconds time_limit)
    : m_impl(std::make_unique<Impl>(port, time_limit)) {}

DashboardServer::~DashboardServer() = default;

void DashboardServer::start(RequestFunction handle, const std::vector<std::string>& metrics_users,
                            RequestLaneOf lane_of) {
  m_impl->start(std::move(handle), metrics_users, std::move(lane_of));
}

void DashboardServer::stop() { m_impl->stop(); }

uint16_t DashboardServer::port() const { return m_impl->port(); }

std::string DashboardServer::url() const { return fmt::format("http://127.0.0.1:{}", port()); }

}  // namespace zarvo
