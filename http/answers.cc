#include "http/answers.h"

#include <fmt/format.h>

#include <istream>
#include <optional>
#include <iterator>
#include <utility>

#include "common/timestamp.h"
#include "common/version.h"
#include "http/metrics_text.h"

namespace zarvo {

namespace {

// Joined at compile time from adjacent literals, so ZARVO_APP_VERSION must be a string literal.
constexpr std::string_view kServerName = "ZarvoDesktop/" ZARVO_APP_VERSION;

// The page is served only by this server and loads nothing from elsewhere, so
// one policy fits every answer: a browser applies it to whatever it shows as a
// document (the page, a listing, an error page, an SVG opened on its own) and
// ignores it on scripts, styles and data. No page of another site may frame
// any of them: a framed dashboard would take a visitor's clicks on the
// attacker's behalf, and its own POSTs would pass the same-origin checks.
constexpr std::string_view kSecurityHeaders =
    "Content-Security-Policy: default-src 'self'; script-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; connect-src 'self'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

// The Date header's text, written once a second per answering thread rather
// than for every answer.
const std::string& date_text(std::time_t now) {
  thread_local std::time_t written_for = -1;
  thread_local std::string text;
  if (now != written_for) {
    text = http_date(now);
    written_for = now;
  }
  return text;
}

// Status line, Server, Date and the security headers; every answer starts
// here, and the caller appends its own headers.
std::string answer_start(int code, std::time_t now) {
  return fmt::format("HTTP/1.0 {} {}\r\nServer: {}\r\nDate: {}\r\n{}", code, reason_phrase(code),
                     kServerName, date_text(now), kSecurityHeaders);
}

// The value goes in as given, so it must hold no CR or LF, which would end the header line early.
void add_header(std::string& bytes, std::string_view name, std::string_view value) {
  fmt::format_to(std::back_inserter(bytes), "{}: {}\r\n", name, value);
}

HttpResponse in_memory(std::string head, std::string_view body) {
  head.reserve(head.size() + 2 + body.size());  // one allocation for the answer
  head += "\r\n";
  head += body;
  HttpResponse response;
  response.bytes = std::move(head);
  return response;
}

HttpResponse error_form(int code, bool with_body, std::time_t now,
                        std::optional<std::chrono::seconds> retry_after) {
  const std::string page = fmt::format(
      "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>{0} {1}</title></head>\n"
      "<body><h1>{0} {1}</h1></body>\n</html>\n",
      code, reason_phrase(code));
  std::string head = answer_start(code, now);
  add_header(head, "Connection", "close");
  if (retry_after) {
    add_header(head, "Retry-After", std::to_string(retry_after->count()));
  }
  add_header(head, "Content-Type", "text/html;charset=utf-8");
  add_header(head, "Content-Length", std::to_string(page.size()));
  return in_memory(std::move(head), with_body ? page : "");
}

}  // namespace

std::string_view reason_phrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

HttpResponse json_answer(std::string json_text, std::string_view allowed_origin, std::time_t now) {
  std::string head = answer_start(200, now);
  add_header(head, "Content-Type", "application/json");
  add_header(head, "Access-Control-Allow-Origin", allowed_origin);
  return in_memory(std::move(head), json_text);
}

HttpResponse metrics_answer(std::string text, std::time_t now) {
  std::string head = answer_start(200, now);
  add_header(head, "Content-Type", kMetricsContentType);
  add_header(head, "Content-Length", std::to_string(text.size()));
  return in_memory(std::move(head), text);
}

HttpResponse csv_answer(std::string text, std::string_view file_name, std::time_t now) {
  std::string head = answer_start(200, now);
  add_header(head, "Content-Type", "text/csv; charset=utf-8");
  add_header(head, "Content-Disposition", fmt::format("attachment; filename=\"{}\"", file_name));
  add_header(head, "Content-Length", std::to_string(text.size()));
  return in_memory(std::move(head), text);
}

HttpResponse page_answer(std::string page, std::time_t now) {
  std::string head = answer_start(200, now);
  add_header(head, "Content-Type", "text/html; charset=utf-8");
  return in_memory(std::move(head), page);
}

HttpResponse file_answer(std::string_view media_type, std::uintmax_t size, std::time_t modified,
                         std::unique_ptr<std::istream> body, std::time_t now) {
  std::string head = answer_start(200, now);
  add_header(head, "Content-Type", media_type);
  add_header(head, "Content-Length", std::to_string(size));
  add_header(head, "Last-Modified", http_date(modified));
  HttpResponse response = in_memory(std::move(head), "");
  // The size comes from the caller and is not measured from the stream. For HEAD the head still
  // announces it, but no stream is attached.
  if (body) {
    response.file = std::move(body);
    response.file_size = size;
  }
  return response;
}

HttpResponse listing_answer(std::string html, bool with_body, std::time_t now) {
  std::string head = answer_start(200, now);
  add_header(head, "Content-Type", "text/html; charset=utf-8");
  add_header(head, "Content-Length", std::to_string(html.size()));
  // The length above counts the whole page even when the body is dropped. The conditional makes a
  // temporary string that lives until in_memory has copied it.
  return in_memory(std::move(head), with_body ? html : "");
}

HttpResponse redirect_answer(std::string_view location, std::time_t now) {
  std::string head = answer_start(301, now);
  add_header(head, "Location", location);
  add_header(head, "Content-Length", "0");
  return in_memory(std::move(head), "");
}

HttpResponse error_answer(int code, bool with_body, std::time_t now) {
  return error_form(code, with_body, now, std::nullopt);
}

HttpResponse busy_answer(std::chrono::seconds retry_after, bool with_body, std::time_t now) {
  return error_form(503, with_body, now, retry_after);
}

HttpResponse reason_answer(int code, std::string_view reason, std::time_t now) {
  std::string head = answer_start(code, now);
  add_header(head, "Connection", "close");
  add_header(head, "Content-Type", "text/plain; charset=utf-8");
  add_header(head, "Content-Length", std::to_string(reason.size()));
  return in_memory(std::move(head), reason);
}

}  // namespace zarvo
