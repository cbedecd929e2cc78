// The web server's request path on the target, over the fixture image at
// ROM_BASE: the one rule from URL to entry name, the request parser's limits,
// the answer to request lines, live tags, and two whole connections (a file,
// the LED switch) through the server's loop over the stand-in's TCP model,
// their stack measured by painting.

#include <string.h>

#include "check.h"
#include "rom_fixture.h"
#include "romnode.h"
#include "stack_probe.h"
#include "standin.h"
#include "target_console.h"
#include "webname.h"
#include "webserver.h"

namespace {

uint32 g_deepest;

void check_name_rule(void) {
  struct {
    const char *url;
    int32 kind;
    const char *name;
  } cases[] = {
      {"/Index.htm", WEB_NAME_FILE, "index.htm"},
      {"/docs/Logo.GIF?v=1#top", WEB_NAME_FILE, "logo.gif"},
      {"/a%20b%2Fc.txt", WEB_NAME_FILE, "c.txt"},
      {"/", WEB_NAME_INDEX, "index.htm"},
      {"/docs/", WEB_NAME_INDEX, "index.htm"},
      {"/a%00b", WEB_NAME_BAD, ""},
      {"/nineteen-chars.html", WEB_NAME_FILE, "nineteen-chars.html"},
      {"/nineteen-chars.htmlx", WEB_NAME_LONG, ""},
  };
  for (const auto &c : cases) {
    uint8 name[WEB_NAME_SIZE];
    CHECK_EQ(webEntryName((const uint8 *)c.url, (uint32)strlen(c.url), name), c.kind);
    CHECK_TEXT((const char *)name, c.name);
  }
  CHECK_TEXT(webContentType((const uint8 *)"logo.gif"), "image/gif");
}

int32 feed(const char *bytes, size_t n) {
  webRequestType req;
  webRequestStart(&req);
  int32 r = 0;
  for (size_t i = 0; i < n && r == 0; i++) r = webRequestByte(&req, (uint8)bytes[i]);
  return r;
}

void check_parser(void) {
  static char line[WEB_LINE_MAX + 8];
  CHECK_EQ(feed("GET / HTTP/1.1\r\nHost: b\r\n\r\n", 27), 1);
  CHECK_EQ(feed("GET / HTTP/1.1\r\nHost: b\r\n", 25), 0);
  memset(line, 'a', sizeof line);
  CHECK_EQ(feed(line, sizeof line), 414);
  memcpy(line + WEB_LINE_MAX - 1, "\r\n\n", 3);
  CHECK_EQ(feed(line, WEB_LINE_MAX + 2), 1);
}

void check_answers(void) {
  struct {
    const char *line;
    int32 status;
    size_t file;  // 200: the fixture file answered
  } cases[] = {
      {"GET / HTTP/1.1", 200, 0},
      {"HEAD /Index.htm HTTP/1.0", 200, 0},
      {"GET /img/logo.gif?x HTTP/1.1", 200, 1},
      {"GET /b/dup.htm HTTP/1.1", 200, 3},  // the first of two equal names
      {"GET /missing.htm HTTP/1.1", 404, 0},
      {"PUT / HTTP/1.1", 405, 0},
      {"GET / HTTP/2", 400, 0},
      {"GET /led?on=1 HTTP/1.1", 200, 0},  // the LED switch answers with the index
  };
  for (const auto &c : cases) {
    webReplyType r;
    webDecide((const uint8 *)c.line, (uint32)strlen(c.line), &r);
    CHECK_EQ(r.status, c.status);
    if (r.status != 200) continue;
    uint32 start = (uint32)(31 * ROM_FIXTURE_COUNT + 2);
    for (size_t i = 0; i < c.file; i++) start += rom_fixture_files[i].size;
    CHECK_EQ(r.address, ROM_BASE + start);
    CHECK_EQ(r.size, rom_fixture_files[c.file].size);
  }
  CHECK_EQ(standin_led(3), 1);  // switched on by the last one
}

// ---- one connection through the loop ----------------------------------------

const uint8 kClient[4] = {192, 168, 0, 3};
const char kRequest[] = "GET /logo.gif HTTP/1.1\r\nHost: board\r\n\r\n";
uint8 g_got[600];
uint32 g_got_len;

void take(uint8 s) {
  const uint8 *data;
  const uint16 n = standin_tcp_outgoing(s, &data);
  const uint32 room = (uint32)sizeof g_got - g_got_len;
  const uint32 k = n < room ? n : room;
  memcpy(g_got + g_got_len, data, k);
  g_got_len += k;
  standin_tcp_take(s, n);
}

void on_event(uint8 s, uint8 event) {
  if (event == STANDIN_TCP_DISCONNECT) take(s);
}

void poll_once(void) { webPoll(); }

void tag_once(void) {
  static const uint8 page[] = "<!--#sysDescr--> and more";
  uint8 out[200];
  uint32 taglen;
  webTag(page, sizeof page - 1, out, sizeof out, &taglen);
}

// One request on socket 5 through the loop, the stack of each poll measured;
// the answer in g_got.
void serve_once(const char *request, uint32 n) {
  CHECK_EQ(getSn_SR(5), SOCK_LISTEN);
  CHECK(standin_tcp_connect(5, kClient, 40005));
  CHECK_EQ(standin_tcp_deliver(5, (const uint8 *)request, (uint16)n), n);
  g_got_len = 0;
  for (int i = 0; i < 20 && getSn_SR(5) != SOCK_CLOSED; i++) {
    const uint32 depth = stack_used(poll_once);
    if (depth > g_deepest) g_deepest = depth;
    take(5);
  }
}

void check_connection(void) {
  standin_queue_set_tcp_hooks(on_event, nullptr);
  webInit();
  webPoll();
  serve_once(kRequest, sizeof kRequest - 1);
  static const char head[] =
      "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 300\r\nConnection: close\r\n\r\n";
  const uint32 h = sizeof head - 1;
  CHECK_EQ(g_got_len, h + 300);
  CHECK_BYTES(g_got, h, head, h);
  uint32 bad = 0;
  for (uint32 i = 0; i + h < g_got_len; i++)
    if (g_got[h + i] != rom_fixture_byte(rom_fixture_files[1].seed, i)) bad++;
  CHECK_EQ(bad, 0u);
  webPoll();
  CHECK_EQ(getSn_SR(5), SOCK_LISTEN);  // and ready for the next client
  // The LED switch: a Set through the table, then the index page sent as a
  // page whose tags are looked for.
  static const char led[] = "GET /led?on=0 HTTP/1.1\r\n\r\n";
  CHECK_EQ(standin_led(3), 1);  // as check_answers left it
  serve_once(led, sizeof led - 1);
  static const char page[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  CHECK_EQ(g_got_len, sizeof page - 1 + rom_fixture_files[0].size);
  CHECK_BYTES(g_got, sizeof page - 1, page, sizeof page - 1);
  CHECK_EQ(standin_led(3), 0);
  webPoll();
  const uint32 depth = stack_used(tag_once);
  if (depth > g_deepest) g_deepest = depth;
  standin_queue_set_tcp_hooks(nullptr, nullptr);
}

}  // namespace

void checks_web(void) {
  check_name_rule();
  check_parser();
  check_answers();
  check_connection();
  if (g_deepest)
    tgt_say("target: stack of the web request path (webPoll, webTag) %lu bytes\n", (unsigned long)g_deepest);
}
