// libFuzzer target: the web server's request path (parser, name rule,
// answer, live tags) through its socket loop over the stand-in's TCP model,
// the fuzzer being the client.
//
// Input: [mode][bytes...]. The bytes are what the client sends, in pieces of
// (mode & 31) + 1 octets, as the receive buffer takes them; mode bit 5 makes
// the client close its side after sending, bit 6 makes it stop reading after
// the first piece of the answer, bit 7 makes it a slow reader (one octet per
// poll). Then the clock passes the idle time.
//
// The oracle: the connection always ends (the socket listens again within a
// bounded number of polls); whatever was answered is one well-formed answer:
// "HTTP/1.1 " and a status the server gives, a header that ends, a
// Content-Length that matches the body (a HEAD gets none), a 200 body that
// is the file (or, for a page with tags, the file with them filled in), and
// the status an independent reading of the request line predicts for the
// refusals the parser makes (414, 431). AddressSanitizer watches the buffers.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "host_flash.h"
#include "mibsample.h"
#include "romnode.h"
#include "standin.h"
#include "webserver.h"

static time_t g_now = 1000;
extern "C" time_t __wrap_time(time_t *out) {
  if (out) *out = g_now;
  return g_now;
}

namespace {

[[noreturn]] void fail(const char *what, const std::string &got) {
  fprintf(stderr, "fuzz_web: %s\n--- answer (%zu bytes) ---\n%s\n", what, got.size(), got.c_str());
  abort();
}

struct File {
  const char *name;
  const char *body;
};
// A page with tags, a plain page, a stylesheet, the longest name.
const File kFiles[] = {
    {"index.htm", "<p><!--#sysName--> <!--#sysUpTime--> <!--#nope--> <!--#sysDescr</p>"},
    {"plain.html", "<p>no tags</p>"},
    {"style.css", "h1 { color: red; }"},
    {"nineteen-bytes.name", "19"},
};
const size_t kCount = sizeof kFiles / sizeof kFiles[0];

// The image, in the board's format: the directory, the end marker, the data.
void program_image() {
  std::string image;
  uint32_t start = (uint32_t)(31 * kCount + 2);
  for (size_t k = 0; k < kCount; k++) {
    uint8_t rec[31] = {0};
    const uint32_t len = (uint32_t)strlen(kFiles[k].body);
    for (int i = 0; i < 4; i++) rec[i] = (uint8_t)(len >> (8 * i)), rec[4 + i] = (uint8_t)(start >> (8 * i));
    rec[8] = (uint8_t)k;
    memcpy(rec + 11, kFiles[k].name, strlen(kFiles[k].name));
    image.append((const char *)rec, 31);
    start += len;
  }
  image += "\xff\xff";
  for (const File &f : kFiles) image += f.body;
  if (!host_flash_program_image(image.data(), image.size())) abort();
}

std::string g_got;
void take(uint8 s) {
  const uint8 *data;
  const uint16 n = standin_tcp_outgoing(s, &data);
  g_got.append((const char *)data, n);
  standin_tcp_take(s, n);
}
void on_event(uint8 s, uint8 event) {
  if (event == STANDIN_TCP_DISCONNECT) take(s);
}

// The request line as the client sent it (up to its LF, CR dropped), and
// whether the header section (to the empty line) is longer than allowed.
struct Predicted {
  bool line_ended = false, line_too_long = false, headers_too_long = false, complete = false;
};
Predicted predict(const uint8_t *data, size_t size) {
  Predicted p;
  size_t i = 0, line = 0;
  for (; i < size && data[i] != '\n'; i++) line++;
  p.line_ended = i < size;
  if (p.line_ended && line > 0 && data[i - 1] == '\r') line--;
  p.line_too_long = p.line_ended ? line > WEB_LINE_MAX - 1 : line > WEB_LINE_MAX;
  if (!p.line_ended || p.line_too_long) return p;
  size_t bytes = 0, current = 0;
  for (i++; i < size; i++) {
    if (++bytes > WEB_HEADERS_MAX) {
      p.headers_too_long = true;
      return p;
    }
    if (data[i] == '\n') {
      if (current == 0) {
        p.complete = true;
        return p;
      }
      current = 0;
    } else if (data[i] != '\r') {
      current++;
    }
  }
  return p;
}

void check_answer(const uint8_t *data, size_t size) {
  const Predicted p = predict(data, size);
  if (g_got.empty()) {
    // Nothing answered: only when the request never became complete or
    // refusable before the client gave up or the idle time passed.
    if (p.complete || p.line_too_long || p.headers_too_long) fail("a request went unanswered", g_got);
    return;
  }
  if (g_got.compare(0, 9, "HTTP/1.1 ") != 0 || g_got.size() < 12) fail("no status line", g_got);
  const int status = atoi(g_got.substr(9, 3).c_str());
  if (status != 200 && status != 400 && status != 404 && status != 405 && status != 414 && status != 431)
    fail("a status the server does not give", g_got);
  if (p.line_too_long && status != 414) fail("a long request line not refused with 414", g_got);
  if (!p.line_too_long && p.headers_too_long && status != 431) fail("long headers not refused with 431", g_got);
  const size_t end = g_got.find("\r\n\r\n");
  if (end == std::string::npos) fail("the header never ends", g_got);
  const std::string head = g_got.substr(0, end + 2), body = g_got.substr(end + 4);
  const bool is_head = size >= 5 && memcmp(data, "HEAD ", 5) == 0;
  const size_t cl = head.find("\r\nContent-Length: ");
  if (cl != std::string::npos) {
    const unsigned long n = strtoul(head.c_str() + cl + 18, nullptr, 10);
    // A HEAD that was understood gets the length without the body.
    if (body.size() != n && !(is_head && body.empty())) fail("Content-Length is not the body", g_got);
  }
  if (status != 200) return;
  // Which file: the Content-Type and body tell; a body must be a file's, or
  // the page's with its tags filled in.
  if (is_head) {
    if (!body.empty()) fail("HEAD with a body", g_got);
    return;
  }
  for (const File &f : kFiles)
    if (body == f.body) return;
  const std::string filled = std::string("<p>") + SNMP_SYS_NAME + " ";
  if (body.compare(0, filled.size(), filled) == 0 && body.size() > strlen(" <!--#nope--> <!--#sysDescr</p>") &&
      body.compare(body.size() - strlen(" <!--#nope--> <!--#sysDescr</p>"), std::string::npos,
                   " <!--#nope--> <!--#sysDescr</p>") == 0)
    return;
  fail("a 200 body that is no file", g_got);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  program_image();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  data++;
  size--;
  Reset_K6300();
  standin_queue_set_tcp_hooks(on_event, nullptr);
  g_got.clear();
  webInit();
  webPoll();
  const uint8 kClient[4] = {127, 0, 0, 1};
  if (!standin_tcp_connect(0, kClient, 40000)) fail("socket 0 does not listen", g_got);

  const size_t piece = (size_t)(mode & 31) + 1;
  const bool half_close = mode & 0x20, stop_reading = mode & 0x40, slow = mode & 0x80;
  bool reading = true;
  size_t at = 0;
  int polls = 0;
  auto client_reads = [&]() {
    if (!reading) return;
    const uint8 *out;
    uint16 n = standin_tcp_outgoing(0, &out);
    if (slow && n > 1) n = 1;
    g_got.append((const char *)out, n);
    standin_tcp_take(0, n);
    if (stop_reading && !g_got.empty()) reading = false;
  };
  while (at < size && getSn_SR(0) == SOCK_ESTABLISHED && polls < 100000) {
    const size_t want = size - at < piece ? size - at : piece;
    at += standin_tcp_deliver(0, data + at, (uint16)want);
    webPoll();
    client_reads();
    polls++;
  }
  if (half_close) standin_tcp_client_closed(0);
  // The rest of the answer, then the idle time: the connection must end.
  // (An answer is at most a header and the longest file: a slow reader takes
  // it in fewer polls than this.)
  for (int round = 0; round < 3 && getSn_SR(0) != SOCK_LISTEN; round++) {
    // Until the socket listens again, or nothing has moved for a few polls.
    size_t had = g_got.size();
    for (int i = 0, still = 0; i < 600 && still < 4 && getSn_SR(0) != SOCK_LISTEN; i++) {
      webPoll();
      client_reads();
      const uint8 *out;
      still = g_got.size() == had && standin_tcp_outgoing(0, &out) == 0 ? still + 1 : 0;
      had = g_got.size();
    }
    g_now += WEB_IDLE_SECONDS;
  }
  webPoll();
  if (getSn_SR(0) != SOCK_LISTEN) fail("the connection never ended", g_got);
  standin_queue_set_tcp_hooks(nullptr, nullptr);
  if (reading && !stop_reading) check_answer(data, at);
  return 0;
}
