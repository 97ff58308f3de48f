// An answer on its way out: the bytes held in memory, then the file piece by
// piece, so that a large file is never read whole into memory.
#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_message.h"

namespace zarvo {

class OutgoingAnswer {
 public:
  explicit OutgoingAnswer(HttpResponse response);

  // The bytes to send next; none once the whole answer is out. Sets
  // `failure` when the file cannot give the next piece. The bytes stay valid
  // until the next call.
  boost::asio::const_buffer pending(std::string& failure);

  // `count` bytes of the last pending() went out.
  void sent(size_t count);

 private:
  HttpResponse m_response;
  size_t m_sent = 0;  // of m_response.bytes
  std::vector<char> m_piece;
  size_t m_piece_sent = 0;
  std::uintmax_t m_file_left;
};

}  // namespace zarvo
