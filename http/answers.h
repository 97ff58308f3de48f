// The answer forms of the dashboard server, byte for byte.
//
// Every answer is HTTP/1.0 and starts with the status line, a Server header,
// a Date header (the time of the answer as an HTTP date) and the security
// headers (a Content-Security-Policy that only this origin's resources satisfy
// and that no page may frame, X-Frame-Options DENY, X-Content-Type-Options
// nosniff, Referrer-Policy no-referrer), followed by the form's own headers, a blank line and the body; lines end with CR LF.
// Answers without Content-Length end where the server closes the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_message.h"

namespace zarvo {

// The reason phrase of a status code the server uses ("Not Found").
std::string_view reason_phrase(int code);

// 200 with the JSON text, Content-Type application/json and
// Access-Control-Allow-Origin `allowed_origin`; no Content-Length.
HttpResponse json_answer(std::string json_text, std::string_view allowed_origin, std::time_t now);

// 200 with metrics in the Prometheus text format, version 0.0.4, and their
// Content-Length.
HttpResponse metrics_answer(std::string text, std::time_t now);

// 200 with CSV text (text/csv in UTF-8) and its Content-Length, offered
// as a download named `file_name`.
HttpResponse csv_answer(std::string text, std::string_view file_name, std::time_t now);

// 200 with the dashboard page's bytes as text/html in UTF-8; no Content-Length.
HttpResponse page_answer(std::string page, std::time_t now);

// 200 for a file: its media type, size and modification time; the body is
// streamed from `body` (pass null for HEAD).
HttpResponse file_answer(std::string_view media_type, std::uintmax_t size, std::time_t modified,
                         std::unique_ptr<std::istream> body, std::time_t now);

// 200 with a generated HTML page (a folder listing), with Content-Length.
HttpResponse listing_answer(std::string html, bool with_body, std::time_t now);

// 301 to `location`, with Content-Length 0.
HttpResponse redirect_answer(std::string_view location, std::time_t now);

// The error answer: Connection close, HTML in UTF-8 and its Content-Length; the
// short page naming the code and reason is left out for HEAD (`with_body`
// false) while Content-Length still states its size.
HttpResponse error_answer(int code, bool with_body, std::time_t now);

// 503 as an error answer, with Retry-After: the server has no room for the
// request now and asks the client to try again after `retry_after`.
HttpResponse busy_answer(std::chrono::seconds retry_after, bool with_body, std::time_t now);

// An error answer whose body is `reason`, one line of plain text in UTF-8
// saying what was wrong with the request; Connection close and Content-Length.
HttpResponse reason_answer(int code, std::string_view reason, std::time_t now);

}  // namespace zarvo
