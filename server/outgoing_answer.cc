/*
 * Presents an answer as one run of bytes from two stores, memory first and then the file. The
 * caller alternates pending() and sent(): a partial send resumes where it stopped, and the next
 * piece is read only once the last is out.
 */
#include "server/outgoing_answer.h"

#include <algorithm>
#include <exception>
#include <istream>

namespace zarvo {

namespace {

constexpr size_t kFilePiece = 64 * 1024;

}  // namespace

OutgoingAnswer::OutgoingAnswer(HttpResponse response)
    : m_response(std::move(response)), m_file_left(m_response.file ? m_response.file_size : 0) {}

boost::asio::const_buffer OutgoingAnswer::pending(std::string& failure) {
  if (m_sent < m_response.bytes.size()) {
    return boost::asio::buffer(m_response.bytes) + m_sent;
  }
  // With the file used up and the piece out, this buffer is empty, which marks the end of the
  // answer.
  if (m_piece_sent < m_piece.size() || m_file_left == 0) {
    return boost::asio::buffer(m_piece) + m_piece_sent;
  }
  m_piece.resize(static_cast<size_t>(std::min<std::uintmax_t>(m_file_left, kFilePiece)));
  try {
    m_response.file->read(m_piece.data(), static_cast<std::streamsize>(m_piece.size()));
  } catch (const std::exception& e) {
    failure = std::string("the file could not be read: ") + e.what();
    return {};
  }
  if (static_cast<size_t>(m_response.file->gcount()) != m_piece.size()) {
    failure = "the file ended before its announced length";
    return {};
  }
  m_file_left -= m_piece.size();
  m_piece_sent = 0;
  return boost::asio::buffer(m_piece);
}

void OutgoingAnswer::sent(size_t count) {
  if (m_sent < m_response.bytes.size()) {
    m_sent += count;
  } else {
    // pending() never mixes the two stores, so `count` belongs to one.
    m_piece_sent += count;
  }
}

}  // namespace zarvo
