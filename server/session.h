// One connection of the dashboard server, from its accept to its close: it
// owns the socket, reads the one request, queues it for the server thread
// and sends the answer.
//
// One thread at a time uses a session: the I/O thread while the request
// arrives and while an answer the client is slow to take goes out, the thread
// that answers (the I/O thread itself for a quick request, else the server
// thread or a long-request thread) from the moment the request is handed on
// until the answer is sent or handed back. A connection whose request has arrived by its accept, and
// whose answer the socket takes at once, never meets Asio's loop: it is read,
// answered and closed with plain calls (socket_platform.h); the loop watches
// it only from its first wait on. The queue's lock and asio::post order the hand-overs. Whoever
// holds a session keeps it alive with a shared_ptr: pending reads, writes and
// timers hold one too.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_message.h"
#include "http/request_reader.h"
#include "server/outgoing_answer.h"
#include "server/request_queue.h"
#include "server/socket_platform.h"

namespace zarvo {

class Connections;

// The two ends of an accepted connection: the client's and ours.
struct ConnectionEnds {
  boost::asio::ip::tcp::endpoint client;
  boost::asio::ip::tcp::endpoint server;
};

// How a connection ends: an orderly close ends an answer that has no
// Content-Length; a reset tells the client that what it got is not the
// whole answer.
enum class Ending { orderly, reset };

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes an accepted connection of `io`'s loop; `ends` are its own.
  // Counted in `connections` until it closes; its whole request goes to
  // `take`. `io`, `connections` and `take` outlive the session.
  Session(boost::asio::io_context& io, AcceptedSocket socket, ConnectionEnds ends,
          Connections& connections, const RequestTaker& take,
          std::chrono::milliseconds time_limit);
  ~Session();  // closes in order, if still open
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const ConnectionEnds& ends() const { return m_ends; }
  // "address:port", for the reports of refused and abandoned requests.
  std::string client() const;

  // I/O thread. Reads the request, which must arrive within the time limit,
  // and hands it on once it is whole; one that gets no answer closes the
  // connection. What has arrived by now is read at once: the listener
  // accepts one connection per turn of the loop, after the requests whose
  // bytes the loop reported before it.
  void start();
  // I/O thread, while the request arrives: when its bytes last came.
  Clock::time_point last_heard() const { return m_last_heard; }
  // I/O thread, while the request arrives: closes without an answer, to make
  // room for a newer connection or because the server stops.
  void drop();

  // The thread that answers the request: sends what the socket
  // takes at once and hands the rest to the I/O thread, which abandons the
  // answer when the client takes none of it for the time limit.
  void send_answer(HttpResponse response);

  // Reports on standard error why the request goes without (the rest of)
  // its answer, with the client's address, and closes.
  void abandon(std::string_view why, Ending ending);
  // Safe to call more than once.
  void close(Ending ending);

 private:
  enum class Progress { done, waiting, failed };

  // I/O thread: the connection as an Asio socket, handed to the loop at the
  // first call; null with `ec` set when the loop cannot take it.
  boost::asio::ip::tcp::socket* watched(boost::system::error_code& ec);

  // I/O thread, while the request arrives.
  void wait_for_bytes();
  void on_bytes(const boost::system::error_code& ec);
  std::optional<ReadOutcome> read_arrived();
  void on_read_deadline(const boost::system::error_code& ec);
  void stop_reading();
  void pass_on(ReadOutcome outcome);

  // Server thread.
  Progress send_available(std::string& failure);

  // I/O thread, while the rest of the answer goes out.
  void finish_answer();
  void write_more();
  void on_written(const boost::system::error_code& ec, size_t count);
  void note_progress();
  void check_progress_later();
  void on_progress_check(const boost::system::error_code& ec);

  boost::asio::io_context& m_io;
  const NativeSocket m_native;
  std::optional<boost::asio::ip::tcp::socket> m_socket;  // see watched()
  const ConnectionEnds m_ends;
  Connections& m_connections;
  const RequestTaker& m_take;
  const std::chrono::milliseconds m_time_limit;
  bool m_open = true;

  // While the request arrives.
  RequestReader m_reader;
  boost::asio::steady_timer m_read_deadline;
  Clock::time_point m_last_heard;
  // I/O thread only: the request is arriving. The deadline's handler reads
  // it, and may run after the request was handed to the server thread.
  bool m_reading = false;

  // Once answered.
  std::optional<OutgoingAnswer> m_answer;
  boost::asio::steady_timer m_progress_check;
  Clock::time_point m_last_progress;
  int m_untaken = -1;  // bytes the client had not taken at m_last_progress
};

}  // namespace zarvo
