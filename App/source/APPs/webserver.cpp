// The board's web server (webserver.h): the request parser, the answer to a
// request, live tags, and the loop over the hardware sockets.

#include "webserver.h"

#include <string.h>
#include <time.h>

#include "k6300.h"
#include "k6300_contract.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "romnode.h"
#include "webname.h"

// ---- the request --------------------------------------------------------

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
  if (++req->headerBytes > WEB_HEADERS_MAX) return 431;
  if (b == '\n') {
    if (req->headerLine == 0) return 1;  // the empty line: the header is complete
    req->headerLine = 0;
  } else if (b != '\r') {
    req->headerLine++;
  }
  return 0;
}

// ---- the answer ------------------------------------------------------------

// The file behind the entry name, if the image has it. Pages (text/html) are
// the files whose live tags are filled in.
static bool findFile(const uint8 *name, webReplyType *reply) {
  if (search_file_rom(name, &reply->address, &reply->size) == 0) return false;
  reply->status = 200;
  reply->type = webContentType(name);
  reply->tags = reply->type == webHtmlType;
  return true;
}

static bool same(const uint8 *p, const char *text, uint32 n) { return memcmp(p, text, n) == 0; }

// The objects a tag may name, each after the arc that tells its OID apart:
// SYSTEM.N.0 for the system group, ENTERPRISE.N.0 for the LEDs (N with 0x80
// added), the two arcs being the board contract's.
static const uint8 arcOids[2][6] = {{K6300_MIB_SYSTEM_BER}, {K6300_MIB_ENTERPRISE_BER}};
static_assert(K6300_MIB_SYSTEM_BER_LEN == 6 && K6300_MIB_ENTERPRISE_BER_LEN == 6, "a tag's object has an 8-octet OID");

// The table's entry of the object with the arc given (as above).
__attribute__((noinline)) static int32 entryOf(uint8 arc) {
  uint8 oid[8];
  memcpy(oid, arcOids[arc >> 7], 6);
  oid[6] = (uint8)(arc & 0x7F);
  oid[7] = 0;
  return findEntry(oid, 8);
}

void webDecide(const uint8 *line, uint32 len, webReplyType *reply) {
  memset(reply, 0, sizeof *reply);
  reply->status = 400;
  // METHOD SP /TARGET SP HTTP/1.x, nothing else.
  uint32 t = 0;
  while (t < len && line[t] != ' ') t++;
  const uint32 m = t++;
  uint32 te = t;
  while (te < len && line[te] != ' ') te++;
  // (A target that is not there fails the length test before it is read.)
  if (m == 0 || len != te + 9 || line[t] != '/' || !same(line + te, " HTTP/1.", 8) || (uint8)(line[len - 1] - '0') > 9)
    return;
  // (The method ends at the line's first space.)
  const bool get = same(line, "GET ", 4);
  reply->head = same(line, "HEAD ", 5);
  if (!get && !reply->head) {
    reply->status = 405;
    return;
  }
  const uint8 *target = line + t;
  uint32 n = te - t;
  // The LED switch, /led?on=0 or /led?on=1, answers with the folder's index.
  static const char led[] = "/led?on=";
  if (n >= 4 && same(target, led, 4) && (n == 4 || target[4] == '?')) {
    if (n != 9 || !same(target, led, 8) || (target[8] != '0' && target[8] != '1')) return;
    const uint8 on = (uint8)(target[8] - '0');
    if (get) setEntry(entryOf(0x82), &on, 1, 0x02, 0);  // the LED control object
    n = 1;                                              // "/"
  }
  // A folder's name holds its first index name; the second is tried after it.
  uint8 name[WEB_NAME_SIZE];
  const int32 kind = webEntryName(target, n, name);
  if (kind == WEB_NAME_BAD) return;
  reply->status = 404;
  if (kind != WEB_NAME_LONG && !findFile(name, reply) && kind == WEB_NAME_INDEX)
    findFile((const uint8 *)webIndexName(1), reply);
}

// Text written into a bounded buffer; n counts on past max, so n > max
// tells that it did not fit. Nothing is written past max. A header's
// template names the parts of the answer (below) by control characters.
typedef struct {
  uint8 *out;
  uint32 n, max;
  const webReplyType *reply;  // a header's answer
  const char *status;         // and its status line
} webOutType;

static void putByte(webOutType *o, uint8 c) {
  if (o->n < o->max) o->out[o->n] = c;
  o->n++;
}

static void putNumber(webOutType *o, uint32 v) {
  if (v >= 10) putNumber(o, v / 10);
  putByte(o, (uint8)('0' + v % 10));
}

#define HDR_STATUS "\1"  // the status line
#define HDR_TYPE "\2"    // the Content-Type
#define HDR_ALLOW "\3"   // 405: the Allow line
#define HDR_LENGTH "\4"  // the Content-Length line, unless the length is not known
#define HDR_PAGE "\5"    // an error's short page, "<h1>STATUS</h1>\n", unless HEAD

static void put(webOutType *o, const char *text) {
  const webReplyType *r = o->reply;
  for (; *text; text++) {
    switch (*text) {
      case HDR_STATUS[0]: put(o, o->status); break;
      case HDR_TYPE[0]: put(o, r->status == 200 ? r->type : webHtmlType); break;
      case HDR_ALLOW[0]:
        if (r->status == 405) put(o, "\r\nAllow: GET, HEAD");
        break;
      case HDR_LENGTH[0]:
        if (!r->tags) {
          put(o, "\r\nContent-Length: ");
          putNumber(o, r->status == 200 ? r->size : 10 + (uint32)strlen(o->status));
        }
        break;
      case HDR_PAGE[0]:
        if (r->status != 200 && !r->head) put(o, "<h1>" HDR_STATUS "</h1>\n");
        break;
      default: putByte(o, (uint8)*text);
    }
  }
}

// The status lines, each beginning with its code; the first one stands for
// any other code (431 is the only one).
static const char statusLines[] =
    "431 Request Header Fields Too Large\0"
    "200 OK\0"
    "400 Bad Request\0"
    "404 Not Found\0"
    "405 Method Not Allowed\0"
    "414 URI Too Long\0";

uint32 webHeader(const webReplyType *reply, uint8 *out, uint32 max) {
  webOutType o = {out, 0, max, reply, statusLines};
  for (const char *s = statusLines; *s; s += strlen(s) + 1)
    if ((s[0] * 10 + s[1]) * 10 + s[2] - '0' * 111 == reply->status) o.status = s;
  put(&o, "HTTP/1.1 " HDR_STATUS "\r\nContent-Type: " HDR_TYPE HDR_ALLOW HDR_LENGTH
          "\r\nConnection: close\r\n\r\n" HDR_PAGE);
  return o.n <= o.max ? o.n : 0;
}

// ---- live tags ----------------------------------------------------------

// Each name follows its arc and its length.
static const char tagNames[] =
    "\1\10sysDescr"
    "\3\11sysUpTime"
    "\4\12sysContact"
    "\5\7sysName"
    "\6\13sysLocation"
    "\7\13sysServices"
    "\201\11ledStatus"
    "\202\12ledControl";
// The characters a text's value writes as a numeric entity, &#N;.
static const char escaped[] = "&<>\"'";

// Whether the n bytes at p start with what every tag starts with.
static bool tagAt(const uint8 *p, uint32 n) { return n >= 5 && p[0] == '<' && same(p, "<!--#", 5); }

int32 webTag(const uint8 *p, uint32 n, uint8 *out, uint32 max, uint32 *taglen) {
  if (!tagAt(p, n)) return -1;
  for (const char *entry = tagNames; *entry; entry += 2 + entry[1]) {
    const char *name = entry + 2;
    const uint32 len = (uint8)entry[1];
    if (n < 8 + len || !same(p + 5, name, len) || !same(p + 5 + len, "-->", 3)) continue;
    uint8 value[40];
    uint8 type = 0;
    int32 vlen = 0;
    if (getEntry(entryOf((uint8)entry[0]), &type, value, &vlen) != 0) return -1;
    webOutType o;  // (no header: its answer and status line are not read)
    o.out = out;
    o.n = 0;
    o.max = max;
    if (type == 0x04) {
      for (const uint8 *v = value; v < value + vlen; v++) {
        uint8 c = *v;
        if (c && strchr(escaped, c)) {
          putByte(&o, '&');
          putByte(&o, '#');
          putNumber(&o, c);
          c = ';';
        }
        putByte(&o, c);
      }
    } else {
      uint32 v = (uint32)getValue(value, vlen);
      if (type == 0x02 && (int32)v < 0) {
        putByte(&o, '-');
        v = 0u - v;
      }
      putNumber(&o, v);
    }
    *taglen = 8 + len;
    return o.n <= max ? (int32)o.n : -1;
  }
  return -1;
}

// ---- the connections -------------------------------------------------------

typedef struct {
  uint32 since;  // seconds: the connection's start, or the last byte it took of its answer
  // The answer once decided; while it is sent, address and size are the
  // part of the file still to go.
  webReplyType reply;
  uint8 state;  // one of the states below
  webRequestType req;
} webConnType;

#define WEB_FREE 0     // listening, or about to
#define WEB_READING 1  // taking the request
#define WEB_SENDING 2  // sending the answer
#define WEB_DONE 3     // closed in order, waiting for the socket to be free

static webConnType conns[WEB_SOCKETS];
// The header (with an error's page) of an answer, or the text of a tag: one
// buffer, since each is sent as soon as it is made. A header fits it, and an
// empty send buffer takes it whole.
static uint8 outBuf[200];
static uint32 now;  // seconds, read once per poll

// Closes the connection in order; the socket reads closed once that is done.
static void finish(uint8 s, webConnType *c) {
  c->state = WEB_DONE;
  c->since = now;
  disconnect(s);
}

// Takes what the client sent; once the request is complete, starts the answer.
static void readRequest(uint8 s, webConnType *c) {
  uint8 chunk[32];
  uint32 n;
  while ((n = recv(s, chunk, sizeof chunk)) > 0) {
    for (uint32 i = 0; i < n; i++) {
      const int32 r = webRequestByte(&c->req, chunk[i]);
      if (r == 0) continue;
      webReplyType *reply = &c->reply;  // (all zero since the connection's start)
      if (r == 1) webDecide(c->req.line, c->req.lineLen, reply);
      else reply->status = r;
      send(s, outBuf, (uint16)webHeader(reply, outBuf, sizeof outBuf));
      c->state = WEB_SENDING;
      if (reply->head) reply->size = 0;  // (0 unless a file was found)
      return;
    }
  }
}

// Sends as much of the answer as the send buffer takes: a file straight out
// of flash; a page up to its next tag, and a tag as its text once that fits.
static void sendAnswer(uint8 s, webConnType *c) {
  const uint8 *at = (const uint8 *)(size_t)c->reply.address;
  uint32 left = c->reply.size;
  uint32 room;
  while (left > 0 && (room = getSn_TX_FSR(s)) > 0) {
    uint32 n = left < room ? left : room;
    if (c->reply.tags) {
      uint32 taglen;
      const int32 w = webTag(at, left, outBuf, sizeof outBuf, &taglen);
      if (w >= 0) {
        if ((uint32)w > room) break;  // wait for room
        send(s, outBuf, (uint16)w);
        n = taglen;
        goto sent;
      }
      // Up to the next tag; what is not a tag goes out as it is.
      uint32 i = 1;
      while (i < n && !tagAt(at + i, left - i)) i++;
      n = i;
    }
    send(s, at, (uint16)n);
  sent:
    at += n;
    left -= n;
    c->since = now;
  }
  c->reply.address = (uint32)(size_t)at;
  c->reply.size = left;
  if (left == 0) finish(s, c);
}

// Kept out of webPoll's loop, which is smaller so on the Cortex-M3.
__attribute__((noinline)) static void serve(uint8 s, webConnType *c) {
  const uint8 status = getSn_SR(s);
  // A socket not listening is opened and listens; so is one still connected
  // long after its connection was closed in order (opening resets it).
  if (status == SOCK_CLOSED || status == SOCK_INIT || (c->state == WEB_DONE && now - c->since >= WEB_IDLE_SECONDS)) {
    c->state = WEB_FREE;
    socket(s, Sn_MR_TCP, WEB_PORT, 0);
    listen(s);
    return;
  }
  if (status != SOCK_ESTABLISHED && status != SOCK_CLOSE_WAIT) return;
  if (c->state == WEB_FREE) {
    memset(c, 0, sizeof *c);  // the request starts afresh, the answer all zero
    c->state = WEB_READING;
    c->since = now;
  }
  if (c->state == WEB_READING) readRequest(s, c);
  if (c->state == WEB_SENDING) sendAnswer(s, c);
  // A client gone quiet is closed in order, like one that closed before its
  // request was complete.
  if (c->state != WEB_DONE &&
      (now - c->since >= WEB_IDLE_SECONDS || (c->state == WEB_READING && status == SOCK_CLOSE_WAIT)))
    finish(s, c);
}

// The sockets are opened by the first poll: after the chip's reset they read
// closed.
void webInit(void) {
  initTable();
  memset(conns, 0, sizeof conns);
}

void webPoll(void) {
  now = (uint32)time(0);
  for (uint8 k = 0; k < WEB_SOCKETS; k++) serve((uint8)(WEB_FIRST_SOCKET + k), &conns[k]);
}

void UserWebServer(void) {
  webInit();
  for (;;) webPoll();
}
