#ifndef WEBSERVER_H
#define WEBSERVER_H

// The board's web server: HTTP/1.1 GET and HEAD on TCP port 80, answering
// from the ROM image in flash (search_file_rom) on every hardware socket the
// build leaves free, one request per connection.
//
// What it does:
//  - GET and HEAD; any other method gets 405 (with Allow), a malformed
//    request 400, a request line longer than WEB_LINE_MAX - 1 bytes (before
//    its line end) 414, a header of more than WEB_HEADERS_MAX bytes (from the
//    request line's end to the empty line's, both included) 431. Headers
//    are counted, never stored; the request line is the only thing kept,
//    in a fixed buffer per connection that nothing reads or writes past.
//  - The request target is a path (an absolute URL, a proxy's form, is 400).
//    It becomes an entry name by the one rule of webname.h; a folder
//    gets index.htm, else index.html; a name not in the image gets 404 with
//    a short page. Content-Type comes from webname.h's table.
//  - Every answer carries Connection: close and the board closes after it:
//    one request per connection, no keep-alive, no pipelining.
//  - A file goes out byte for byte from flash with its Content-Length,
//    except .htm and .html files, tags or none: their live tags (below) are
//    filled in as they go, so they are sent without a length and end with
//    the connection.
//  - Live tags in .htm / .html files: <!--#NAME--> is replaced by the current
//    value of the object NAME of the MIB table, read with findEntry and
//    getEntry as an SNMP Get reads it: sysDescr, sysUpTime, sysContact,
//    sysName, sysLocation, sysServices, ledStatus, ledControl. Texts are
//    HTML-escaped (& < > " '); INTEGER in decimal (signed), TimeTicks in
//    decimal (sysUpTime in hundredths of a second, as SNMP has it). Anything
//    else that looks like a tag goes out unchanged.
//  - GET /led?on=1 switches LED 3 on, /led?on=0 off, through setEntry on the
//    LED control object, as an SNMP Set does, and answers with the index
//    page (as GET / would), which shows the new state. Another query on /led,
//    or none, is 400; HEAD /led switches nothing.
//  - A connection that has not sent its whole request, or has not taken any
//    of its answer, for WEB_IDLE_SECONDS is closed, so stalled clients cannot
//    keep every socket.
// What it does not do: keep-alive, ranges, compression, conditional
// requests, POST or any request body, chunked transfer, TLS, authentication.

#include <string.h>

#include "Types.h"
#include "k6300_contract.h"

// The port and the limits are the board contract's (contract/k6300.json).
#define WEB_PORT K6300_WEB_PORT
// The hardware sockets the server takes: WEB_SOCKETS from WEB_FIRST_SOCKET on.
#ifndef WEB_FIRST_SOCKET
#define WEB_FIRST_SOCKET 0
#endif
#ifndef WEB_SOCKETS
#define WEB_SOCKETS 8
#endif
#define WEB_LINE_MAX K6300_WEB_LINE_MAX        // request line, with room for its CR
#define WEB_HEADERS_MAX K6300_WEB_HEADERS_MAX  // header bytes after the request line
#define WEB_IDLE_SECONDS K6300_WEB_IDLE_SECONDS

// What a request asks for, once its header is complete.
typedef struct {
  int32 status;    // 200, 400, 404, 405, 414 or 431
  uint8 head;      // HEAD: headers only
  uint8 tags;      // a page whose live tags are filled in while it is sent
  uint32 address;  // 200: the contents in flash
  uint32 size;
  const char *type;  // 200: the Content-Type
} webReplyType;

// One connection's request as it arrives.
typedef struct {
  uint8 phase;  // 0 request line, 1 headers, 2 complete
  uint8 lineLen;
  uint16 headerLine;  // bytes of the header line being read
  uint16 headerBytes;
  uint8 line[WEB_LINE_MAX];
} webRequestType;

// Starts a request afresh: every count zero.
static inline void webRequestStart(webRequestType *req) { memset(req, 0, sizeof *req); }
// Takes one byte of the request. Returns 0 while more is needed, 1 once the
// header is complete (the request line is in req->line, lineLen bytes, no
// line end), or 414 / 431 when it is too long.
int32 webRequestByte(webRequestType *req, uint8 b);
// Decides the answer to a complete request line; GET /led acts on the LED.
void webDecide(const uint8 *line, uint32 len, webReplyType *reply);
// Writes the status line and headers of reply (with the short page of an
// error status after them) into out, at most max bytes; returns the count,
// 0 when they do not fit.
uint32 webHeader(const webReplyType *reply, uint8 *out, uint32 max);
// Writes into out (at most max bytes) the text of the live tag at the start
// of the n bytes at p, and its length in the page in *taglen; returns the
// text's length, or -1 when p does not start a known tag (or the text would
// not fit).
int32 webTag(const uint8 *p, uint32 n, uint8 *out, uint32 max, uint32 *taglen);

// The server: opens its sockets (webInit), then serves each of them once
// per webPoll. UserWebServer, the web build's application, does both for ever.
void webInit(void);
void webPoll(void);
void UserWebServer(void);

#endif
