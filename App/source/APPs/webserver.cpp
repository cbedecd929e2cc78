// The board's web server (webserver.h): the request parser, the answer to a
// request, live tags, and the loop over the hardware sockets.

#include "webserver.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "k6300.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "romnode.h"
#include "webname.h"

// ---- the request --------------------------------------------------------

void webRequestStart(webRequestType *req) {
  req->phase = 0;
  req->lineLen = 0;
  req->headerLine = 0;
  req->headerBytes = 0;
}

// A line ends in LF, with or without a CR before it; the CR is not kept.
int32 webRequestByte(webRequestType *req, uint8 b) {
  if (req->phase == 0) {
    if (b == '\n') {
      if (req->lineLen > 0 && req->line[req->lineLen - 1] == '\r') req->lineLen--;
      if (req->lineLen > WEB_LINE_MAX - 1) return 414;
      req->phase = 1;
      return 0;
    }
    if (req->lineLen >= WEB_LINE_MAX) return 414;
    req->line[req->lineLen++] = b;
    return 0;
  }
  if (req->phase != 1) return 1;
  if (++req->headerBytes > WEB_HEADERS_MAX) return 431;
  if (b == '\n') {
    if (req->headerLine == 0) {
      req->phase = 2;  // the empty line: the header is complete
      return 1;
    }
    req->headerLine = 0;
  } else if (b != '\r') {
    req->headerLine++;
  }
  return 0;
}

// ---- the answer ------------------------------------------------------------

static bool isToken(uint8 c) { return c > ' ' && c < 0x7F && c != '(' && c != ')' && c != '"' && c != ','; }

// The file behind the entry name, if the image has it.
static bool findFile(const uint8 *name, webReplyType *reply) {
  if (search_file_rom(name, &reply->address, &reply->size) == 0) return false;
  reply->type = webContentType(name);
  uint32 n = (uint32)strlen((const char *)name);
  reply->tags =
      n > 4 && (strcmp((const char *)name + n - 4, ".htm") == 0 || strcmp((const char *)name + n - 5, ".html") == 0);
  return true;
}

void webDecide(const uint8 *line, uint32 len, webReplyType *reply) {
  reply->status = 400;
  reply->head = 0;
  reply->tags = 0;
  reply->address = 0;
  reply->size = 0;
  // METHOD SP TARGET SP HTTP/1.x, nothing else.
  uint32 m = 0;
  while (m < len && isToken(line[m])) m++;
  if (m == 0 || m >= len || line[m] != ' ') return;
  uint32 t = m + 1, te = t;
  while (te < len && line[te] > ' ' && line[te] != 0x7F) te++;
  if (te == t || len - te != 9 || line[te] != ' ' || memcmp(line + te + 1, "HTTP/1.", 7) != 0 || line[len - 1] < '0' ||
      line[len - 1] > '9')
    return;
  const bool get = m == 3 && memcmp(line, "GET", 3) == 0;
  reply->head = m == 4 && memcmp(line, "HEAD", 4) == 0;
  // An absolute URL: its path is what follows the authority.
  if (line[t] != '/') {
    if (te - t < 7 || memcmp(line + t, "http://", 7) != 0) return;
    t += 7;
    while (t < te && line[t] != '/') t++;
  }
  if (!get && !reply->head) {
    reply->status = 405;
    return;
  }
  // The LED switch.
  if (te - t >= 4 && memcmp(line + t, "/led", 4) == 0 && (te - t == 4 || line[t + 4] == '?')) {
    if (te - t != 9 || memcmp(line + t + 4, "?on=", 4) != 0 || (line[t + 8] != '0' && line[t + 8] != '1')) return;
    const uint8 oid[8] = {0x2B, 6, 1, 4, 1, 0, 2, 0};  // LED control, 1.3.6.1.4.1.0.2.0
    const uint8 on = (uint8)(line[t + 8] - '0');
    if (get) setEntry(findEntry(oid, 8), &on, 1, 0x02, 0);
    reply->status = 303;
    return;
  }
  uint8 name[WEB_NAME_SIZE];
  const int32 kind = webEntryName(line + t, te - t, name);
  reply->status = 404;
  if (kind == WEB_NAME_BAD) reply->status = 400;
  if (kind == WEB_NAME_FILE && findFile(name, reply)) reply->status = 200;
  if (kind == WEB_NAME_INDEX) {
    for (uint32 k = 0; webIndexName(k) != 0 && reply->status == 404; k++)
      if (findFile((const uint8 *)webIndexName(k), reply)) reply->status = 200;
  }
}

// Appends text at out[*n], as far as max allows; false when it did not fit.
static bool put(uint8 *out, uint32 *n, uint32 max, const char *text) {
  const uint32 k = (uint32)strlen(text);
  if (k > max - *n) return false;
  memcpy(out + *n, text, k);
  *n += k;
  return true;
}

static bool putNumber(uint8 *out, uint32 *n, uint32 max, uint32 v) {
  char digits[11];
  uint32 i = sizeof digits - 1;
  digits[i] = 0;
  do {
    digits[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  return put(out, n, max, digits + i);
}

static const char *reason(int32 status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    default: return "Request Header Fields Too Large";
  }
}

uint32 webHeader(const webReplyType *reply, uint8 *out, uint32 max) {
  uint32 n = 0;
  const bool ok = reply->status == 200;
  // An error's short page: "<h1>404 Not Found</h1>\n".
  const uint32 page = ok ? reply->size : 14 + (uint32)strlen(reason(reply->status));
  bool fits = put(out, &n, max, "HTTP/1.1 ") && putNumber(out, &n, max, (uint32)reply->status) &&
              put(out, &n, max, " ") && put(out, &n, max, reason(reply->status)) &&
              put(out, &n, max, "\r\nContent-Type: ") && put(out, &n, max, ok ? reply->type : "text/html");
  if (reply->status == 405) fits = fits && put(out, &n, max, "\r\nAllow: GET, HEAD");
  if (reply->status == 303) fits = fits && put(out, &n, max, "\r\nLocation: /");
  if (!reply->tags) fits = fits && put(out, &n, max, "\r\nContent-Length: ") && putNumber(out, &n, max, page);
  fits = fits && put(out, &n, max, "\r\nConnection: close\r\n\r\n");
  if (!ok && !reply->head)
    fits = fits && put(out, &n, max, "<h1>") && putNumber(out, &n, max, (uint32)reply->status) &&
           put(out, &n, max, " ") && put(out, &n, max, reason(reply->status)) && put(out, &n, max, "</h1>\n");
  return fits ? n : 0;
}

// ---- live tags ----------------------------------------------------------

// The objects a tag may name, and the two arcs that tell their OIDs apart:
// 1.3.6.1.2.1.1.N.0 for the system group, 1.3.6.1.4.1.0.N.0 for the LEDs.
static const char *const tagNames[] = {"sysDescr",    "sysObjectID", "sysUpTime", "sysContact", "sysName",
                                       "sysLocation", "sysServices", "ledStatus", "ledControl"};

static bool putEscaped(uint8 *out, uint32 *n, uint32 max, const uint8 *text, int32 len) {
  bool fits = true;
  for (int32 i = 0; i < len && fits; i++) {
    const uint8 c = text[i];
    const char one[2] = {(char)c, 0};
    fits = put(out, n, max,
               c == '&'    ? "&amp;"
               : c == '<'  ? "&lt;"
               : c == '>'  ? "&gt;"
               : c == '"'  ? "&#34;"
               : c == '\'' ? "&#39;"
                           : one);
    if (c == 0) fits = false;  // a text stops at its NUL, which getEntry never hands out
  }
  return fits;
}

int32 webTag(const uint8 *p, uint32 n, uint8 *out, uint32 max, uint32 *taglen) {
  if (n < 8 || memcmp(p, "<!--#", 5) != 0) return -1;
  for (uint32 k = 0; k < sizeof tagNames / sizeof tagNames[0]; k++) {
    const uint32 len = (uint32)strlen(tagNames[k]);
    if (n < 8 + len || memcmp(p + 5, tagNames[k], len) != 0 || memcmp(p + 5 + len, "-->", 3) != 0) continue;
    uint8 oid[8] = {0x2B, 6, 1, 2, 1, 1, (uint8)(k + 1), 0};
    if (k >= 7) {
      oid[3] = 4;
      oid[5] = 0;
      oid[6] = (uint8)(k - 6);
    }
    uint8 value[40];
    uint8 type = 0;
    int32 vlen = 0;
    if (getEntry(findEntry(oid, 8), &type, value, &vlen) != 0) return -1;
    uint32 w = 0;
    bool fits = true;
    if (type == 0x04) {
      fits = putEscaped(out, &w, max, value, vlen);
    } else if (type == 0x06) {
      // Dotted arcs from the content octets: the first octet holds two arcs.
      uint32 arc = 0;
      for (int32 i = 0; i < vlen && fits; i++) {
        arc = arc << 7 | (value[i] & 0x7F);
        if (value[i] & 0x80) continue;
        if (w == 0) {
          const uint32 first = arc < 80 ? arc / 40 : 2;
          fits = putNumber(out, &w, max, first) && put(out, &w, max, ".") && putNumber(out, &w, max, arc - first * 40);
        } else {
          fits = put(out, &w, max, ".") && putNumber(out, &w, max, arc);
        }
        arc = 0;
      }
    } else {
      const uint32 v = (uint32)getValue(value, vlen);
      if (type == 0x02 && (int32)v < 0) fits = put(out, &w, max, "-") && putNumber(out, &w, max, 0u - v);
      else fits = putNumber(out, &w, max, v);
    }
    if (!fits) return -1;
    *taglen = 8 + len;
    return (int32)w;
  }
  return -1;
}

// ---- the connections -------------------------------------------------------

typedef struct {
  uint8 state;  // one of the states below
  uint8 tags;
  uint32 since;     // seconds: the connection's start, or the last byte it took of its answer
  const uint8 *at;  // the part of the answer still to go
  uint32 left;
  webRequestType req;
} webConnType;

#define WEB_FREE 0     // listening, or about to
#define WEB_READING 1  // taking the request
#define WEB_SENDING 2  // sending the answer
#define WEB_DONE 3     // closed in order, waiting for the socket to be free

static webConnType conns[WEB_SOCKETS];
// The header (and an error's page) of the answer being started, and the text
// of the tag being sent: shared, since each is sent as soon as it is made.
static uint8 headerBuf[192];
static uint8 tagBuf[200];

static uint32 seconds(void) { return (uint32)time(0); }

// Closes socket s at once; a connection still open is reset.
static void closeNow(uint8 s) { KCORE_WRITE(Sn_REG(s, Sn_CR), Sn_CR_CLOSE); }

static const uint8 *flashBytes(uint32 address) { return (const uint8 *)(size_t)address; }

// Takes what the client sent; once the request is complete, starts the answer.
static void readRequest(uint8 s, webConnType *c) {
  uint8 chunk[32];
  uint16 n;
  while (c->state == WEB_READING && (n = recv(s, chunk, sizeof chunk)) > 0) {
    for (uint16 i = 0; i < n && c->state == WEB_READING; i++) {
      const int32 r = webRequestByte(&c->req, chunk[i]);
      if (r == 0) continue;
      webReplyType reply = {r, 0, 0, 0, 0, 0};
      if (r == 1) webDecide(c->req.line, c->req.lineLen, &reply);
      const uint32 h = webHeader(&reply, headerBuf, sizeof headerBuf);
      if (h == 0 || getSn_TX_FSR(s) < h || send(s, headerBuf, (uint16)h) != h) {
        c->state = WEB_DONE;
        closeNow(s);
        return;
      }
      c->state = WEB_SENDING;
      c->tags = reply.tags;
      c->at = flashBytes(reply.address);
      c->left = reply.status == 200 && !reply.head ? reply.size : 0;
    }
  }
}

// Sends as much of the answer as the send buffer takes.
static void sendAnswer(uint8 s, webConnType *c) {
  uint16 room;
  while (c->left > 0 && (room = getSn_TX_FSR(s)) > 0) {
    uint32 n = c->left < room ? c->left : room;
    if (c->tags) {
      // Up to the next tag; a tag goes out as its text once that fits.
      uint32 i = 0;
      while (i < n && !(c->at[i] == '<' && c->left - i >= 8 && memcmp(c->at + i, "<!--#", 5) == 0)) i++;
      if (i == 0) {
        uint32 taglen = 0;
        const int32 w = webTag(c->at, c->left, tagBuf, sizeof tagBuf, &taglen);
        if (w >= 0) {
          if ((uint32)w > room) return;  // wait for room
          if (w > 0) send(s, tagBuf, (uint16)w);
          c->at += taglen;
          c->left -= taglen;
          c->since = seconds();
          continue;
        }
        i = 1;  // not a tag: its '<' goes out as it is
      }
      n = i;
    }
    const uint16 sent = send(s, c->at, (uint16)n);
    if (sent == 0) return;
    c->at += sent;
    c->left -= sent;
    c->since = seconds();
  }
  if (c->left == 0) {
    c->state = WEB_DONE;
    c->since = seconds();
    disconnect(s);
  }
}

static void serve(uint8 s, webConnType *c) {
  const uint8 status = getSn_SR(s);
  if (status == SOCK_CLOSED) {
    c->state = WEB_FREE;
    socket(s, Sn_MR_TCP, WEB_PORT, 0);
    listen(s);
    return;
  }
  if (status == SOCK_INIT) listen(s);
  if (status != SOCK_ESTABLISHED && status != SOCK_CLOSE_WAIT) return;
  if (c->state == WEB_FREE) {
    c->state = WEB_READING;
    c->since = seconds();
    webRequestStart(&c->req);
  }
  if (c->state == WEB_READING) readRequest(s, c);
  if (c->state == WEB_SENDING) sendAnswer(s, c);
  // A client gone quiet is closed in order, like one that closed before its
  // request was complete; a connection still open long after that is reset.
  if (seconds() - c->since >= WEB_IDLE_SECONDS || (c->state == WEB_READING && status == SOCK_CLOSE_WAIT)) {
    if (c->state == WEB_DONE) {
      closeNow(s);
    } else {
      c->state = WEB_DONE;
      c->since = seconds();
      disconnect(s);
    }
  }
}

void webInit(void) {
  initTable();
  for (uint8 k = 0; k < WEB_SOCKETS; k++) {
    conns[k].state = WEB_FREE;
    closeNow((uint8)(WEB_FIRST_SOCKET + k));  // every socket from a known state: closed
  }
}

void webPoll(void) {
  for (uint8 k = 0; k < WEB_SOCKETS; k++) serve((uint8)(WEB_FIRST_SOCKET + k), &conns[k]);
}

void UserWebServer(void) {
  printf("\r\nK6300-EVB web server on port %d\r\n", WEB_PORT);
  webInit();
  for (;;) webPoll();
}
