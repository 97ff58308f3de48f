/*
 * Decides whether a start becomes the running instance or defers to one that already answers. The
 * claim loop tries the lock first; when it is held, it reads the holder's record afresh and sends
 * a small HTTP request to the recorded port over loopback. Only status 200 counts as a live
 * holder, and anything else leads to a pause and another try until the deadline.
 */
#include "app/single_instance.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/number_text.h"

namespace zarvo {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::chrono::milliseconds kAskLimit{2000};
constexpr std::chrono::milliseconds kRetryPause{100};

// "HTTP/1.0 200 OK..." → 200.
std::optional<int> status_of(const std::string& answer) {
  const size_t space = answer.find(' ');
  // The blank line ending the headers must have arrived, so a cut-off header block yields no
  // status.
  if (!answer.starts_with("HTTP/") || space == std::string::npos ||
      answer.find("\r\n\r\n") == std::string::npos) {
    return std::nullopt;
  }
  // In "HTTP/1.0 200 OK" the space is at index 8, so the three characters from index 9 give 200.
  const std::optional<int64_t> status = parse_integer_text(answer.substr(space + 1, 3));
  return status ? std::optional<int>(static_cast<int>(*status)) : std::nullopt;
}

}  // namespace

std::optional<int> ask_dashboard(uint16_t port, std::string_view method, std::string_view target,
                                 std::chrono::milliseconds limit) {
  asio::io_context io;
  tcp::socket socket(io);
  const std::string request = std::string(method) + " " + std::string(target) +
                              " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Length: 0\r\n\r\n";
  std::string answer;
  bool whole = false;
  socket.async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [&](boost::system::error_code ec) {
        if (ec) {
          return;
        }
        asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code ec, size_t) {
          if (ec) {
            return;
          }
          // The server closes the connection after its answer.
          asio::async_read(socket, asio::dynamic_buffer(answer),
                           [&](boost::system::error_code ec, size_t) {
                             // Reading goes on until an error, and only end-of-file marks a
                             // finished answer; a reset or a timeout leaves `whole` false.
                             whole = ec == asio::error::eof;
                           });
        });
      });
  // The handlers run inside this call, so their references to the locals hold. One limit covers
  // connecting, writing and reading together.
  io.run_for(limit);
  return whole ? status_of(answer) : std::nullopt;
}

InstanceClaim claim_instance(const std::filesystem::path& lock_path, ShowRunning show,
                             std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<InstanceRecord> last;
  for (;;) {
    std::unique_ptr<InstanceLock> lock;
    try {
      lock = InstanceLock::try_take(lock_path);
    } catch (const std::runtime_error& failure) {
      // A failure to use the lock file ends the loop at once, without retrying.
      return {.lock = nullptr, .running_port = 0, .unguarded = failure.what()};
    }
    if (lock) {
      return {.lock = std::move(lock), .running_port = 0, .unguarded = {}};
    }
    // Held: by a live instance that answers, or one still starting (no port
    // written yet) or ending (not answering any more).
    last = read_instance_record(lock_path);
    if (last) {
      const std::optional<int> status =
          show == ShowRunning::yes ? ask_dashboard(last->port, "POST", "/api/show", kAskLimit)
                                   : ask_dashboard(last->port, "GET", "/api/sampling", kAskLimit);
      if (status == 200) {
        return {.lock = nullptr, .running_port = last->port, .unguarded = {}};
      }
    }
    // Checked after an attempt, so a zero `wait` still gets one. A request begun at 4.9 s of a 5 s
    // wait may run to about 6.9 s.
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  throw std::runtime_error(
      "another ZARVO Desktop holds " + lock_path.string() +
      (last ? " (process " + std::to_string(last->pid) + ") but does not answer on port " +
                  std::to_string(last->port)
            : " but has not written its port"));
}

}  // namespace zarvo
