// The board's web server as firmware: its request parser, the answer to a
// request line over a real image in the host flash, live tags against the
// MIB table, and the socket loop over the stand-in's TCP model with the
// test as the client (scripted transport) and a clock of its own.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fyrnpack.h"
#include "host_flash.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "standin.h"
#include "webserver.h"

// The firmware's time() (linked with --wrap=time): the test moves it.
static time_t g_now = 1000;
extern "C" time_t __wrap_time(time_t *out) {
  if (out) *out = g_now;
  return g_now;
}

namespace {

struct File {
  std::string name, body;
};

// Packs the files with the real writer into the host flash at ROM_BASE.
void program(const std::vector<File> &files) {
  char dir[] = "/tmp/k6300-webtest-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::vector<std::string> paths;
  for (const File &f : files) {
    paths.push_back(std::string(dir) + "/" + f.name);
    FILE *out = fopen(paths.back().c_str(), "wb");
    ASSERT_TRUE(out);
    fwrite(f.body.data(), 1, f.body.size(), out);
    fclose(out);
  }
  const std::string image = std::string(dir) + "/site.rom";
  const fyrnpack::Outcome o = fyrnpack::make_rom_image(paths, image, nullptr);
  ASSERT_TRUE(o.ok) << o.error;
  std::string error;
  host_flash_erase();
  ASSERT_TRUE(host_flash_program_file(image, &error)) << error;
  for (const std::string &p : paths) unlink(p.c_str());
  unlink(image.c_str());
  rmdir(dir);
}

const std::string kIndex = "<p><!--#sysDescr--> up <!--#sysUpTime--></p>";
const std::string kStyle = "h1 { color: red; }\n";
const std::string kName19 = "nineteen-bytes.name";  // 19 bytes: the longest an entry can be
std::vector<File> site() {
  std::string big;
  for (int i = 0; big.size() < 9000; i++) big += "line " + std::to_string(i) + "\n";
  return {{"index.htm", kIndex},
          {"style.css", kStyle},
          {"About.htm", "<p>plain</p>"},
          {"my file.txt", "sp"},
          {kName19, "19"},
          {"big.txt", big},
          {"page.html", "<b><!--#sysName--></b><!--#nope--><!--#sysName"}};
}

std::string body_of(const std::string &name) {
  for (const File &f : site())
    if (f.name == name) return f.body;
  return "";
}

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    program(site());
    initTable();
    // What other tests wrote stays in the table: back to the start-up values.
    setEntry(findEntry((const uint8 *)"\x2B\x06\x01\x02\x01\x01\x05\x00", 8), SNMP_SYS_NAME,
             (int32)strlen(SNMP_SYS_NAME), 0x04, 0);
    const uint8 off = 0;
    setEntry(findEntry((const uint8 *)"\x2B\x06\x01\x04\x01\x00\x02\x00", 8), &off, 1, 0x02, 0);
  }
};

int32 feed(webRequestType *req, const std::string &bytes) {
  int32 r = 0;
  for (char c : bytes) {
    r = webRequestByte(req, (uint8)c);
    if (r != 0) break;
  }
  return r;
}

TEST(WebRequest, EndsAtTheEmptyLineAndRefusesWhatDoesNotFit) {
  struct Case {
    std::string bytes;
    int32 result;
  };
  const std::string longest(WEB_LINE_MAX - 1, 'a');
  // Header lines of WEB_HEADERS_MAX bytes with the empty line, and one more.
  const std::string header = "X: " + std::string(WEB_HEADERS_MAX - 7, 'h') + "\r\n\r\n";
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: b\r\n\r\n", 1},
      {"GET / HTTP/1.0\n\n", 1},             // bare line feeds
      {"GET / HTTP/1.1\r\nHost: b\r\n", 0},  // not complete yet
      {longest + "\r\n\r\n", 1},
      {longest + "ab", 414},  // refused before its end comes
      {"GET / HTTP/1.1\r\n" + header, 1},
      {"GET / HTTP/1.1\r\nY" + header, 431},
      {longest + "\n\n", 1},
      {longest + "a\r\n", 414},
      {longest + "a\n\n", 414},  // one byte too many, ended by a bare line feed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    webRequestType req;
    webRequestStart(&req);
    EXPECT_EQ(feed(&req, c.bytes), c.result);
  }
  webRequestType req;
  webRequestStart(&req);
  ASSERT_EQ(feed(&req, "HEAD /x?y HTTP/1.1\r\nA: b\r\n\r\n"), 1);
  EXPECT_EQ(std::string((const char *)req.line, req.lineLen), "HEAD /x?y HTTP/1.1");
}

TEST_F(WebServer, DecidesEveryRequestLine) {
  struct Case {
    const char *line;
    int32 status;
    const char *type = nullptr;  // 200: its Content-Type
    uint8 head = 0, tags = 0;
    std::string body = "";  // 200: the file
  };
  const Case cases[] = {
      {"GET / HTTP/1.1", 200, "text/html", 0, 1, kIndex},
      {"GET /docs/ HTTP/1.1", 200, "text/html", 0, 1, kIndex},
      {"GET /CSS/Style.css?v=2#top HTTP/1.1", 200, "text/css", 0, 0, kStyle},
      {"HEAD /about.htm HTTP/1.0", 200, "text/html", 1, 1, "<p>plain</p>"},
      {"GET /my%20file.txt HTTP/1.1", 200, "text/plain", 0, 0, "sp"},
      {"GET /a/nineteen-bytes.name HTTP/1.1", 200, "application/octet-stream", 0, 0, "19"},
      {"GET /nineteen-bytes.name1 HTTP/1.1", 404},  // 20 bytes
      {"GET /missing.png HTTP/1.1", 404},
      {"GET /a%00b HTTP/1.1", 400},
      {"GET http://board/css/style.css HTTP/1.1", 400},            // absolute form: a proxy's, not a board's
      {"GET /led?on=0 HTTP/1.1", 200, "text/html", 0, 1, kIndex},  // the switch answers with the index
      {"POST / HTTP/1.1", 405},
      {"BREW /pot HTTP/1.1", 405},
      {"GET /", 400},
      {"GET  / HTTP/1.1", 400},
      {"GET / HTTP/2.0", 400},
      {"GET / HTTP/1.1 x", 400},
      {"GET / FTP/1.0", 400},
      {" / HTTP/1.1", 400},
      {"", 400},
      {"GET css HTTP/1.1", 400},
      {"GET /led HTTP/1.1", 400},
      {"GET /led?on=2 HTTP/1.1", 400},
      {"GET /led?on=1&x HTTP/1.1", 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    webReplyType r;
    webDecide((const uint8 *)c.line, (uint32)strlen(c.line), &r);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) continue;
    EXPECT_STREQ(r.type, c.type);
    EXPECT_EQ(r.head, c.head);
    EXPECT_EQ(r.tags, c.tags);
    EXPECT_EQ(std::string((const char *)(size_t)r.address, r.size), c.body);  // straight out of flash
  }
}

TEST_F(WebServer, FolderFallsBackToIndexHtml) {
  program({{"index.html", "second"}, {"a.css", ""}});
  webReplyType r;
  webDecide((const uint8 *)"GET / HTTP/1.1", 14, &r);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string((const char *)(size_t)r.address, r.size), "second");
  program({{"a.css", ""}});
  webDecide((const uint8 *)"GET / HTTP/1.1", 14, &r);
  EXPECT_EQ(r.status, 404);
}

TEST_F(WebServer, LedSwitchGoesThroughTheTable) {
  struct Case {
    const char *line;
    int led;  // LED 3 afterwards
  };
  const Case cases[] = {
      {"GET /led?on=1 HTTP/1.1", 1},
      {"HEAD /led?on=0 HTTP/1.1", 1},  // HEAD switches nothing
      {"GET /led?on=0 HTTP/1.1", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    webReplyType r;
    webDecide((const uint8 *)c.line, (uint32)strlen(c.line), &r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string((const char *)(size_t)r.address, r.size), kIndex);
    EXPECT_EQ(standin_led(3), c.led);
    EXPECT_EQ(qorvaneLedStatus, c.led);
  }
  uint8 out[64];
  uint32 taglen;
  const int32 n = webTag((const uint8 *)"<!--#ledStatus-->", 17, out, sizeof out, &taglen);
  EXPECT_EQ(std::string((const char *)out, (size_t)n), "LED Off");  // as the last one left it
}

TEST_F(WebServer, HeaderAndShortPages) {
  struct Case {
    webReplyType reply;
    std::string text;
  };
  const Case cases[] = {
      {{200, 0, 0, 0, 1234, "text/css"},
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 1234\r\nConnection: close\r\n\r\n"},
      {{200, 0, 1, 0, 1234, "text/html"}, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"},
      {{404, 0, 0, 0, 0, 0},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
       "<h1>404 Not Found</h1>\n"},
      {{404, 1, 0, 0, 0, 0},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"},
      {{405, 0, 0, 0, 0, 0},
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/html\r\nAllow: GET, HEAD\r\nContent-Length: 32\r\n"
       "Connection: close\r\n\r\n<h1>405 Method Not Allowed</h1>\n"},
      {{431, 0, 0, 0, 0, 0},
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/html\r\nContent-Length: 45\r\n"
       "Connection: close\r\n\r\n<h1>431 Request Header Fields Too Large</h1>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    uint8 out[300];
    memset(out, 0xAA, sizeof out);
    const uint32 n = webHeader(&c.reply, out, sizeof out);
    EXPECT_EQ(std::string((const char *)out, n), c.text);
    // Short of room by one: nothing, and nothing written past the room given.
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(webHeader(&c.reply, out, n - 1), 0u);
    EXPECT_EQ(out[n - 1], 0xAA);
  }
}

TEST_F(WebServer, TagsReadTheTableAsAGetDoes) {
  const uint8 name[] = "<b>&\"'x";
  ASSERT_EQ(setEntry(findEntry((const uint8 *)"\x2B\x06\x01\x02\x01\x01\x05\x00", 8), name, 7, 0x04, 0), 0);
  const uint8 minus_one[] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(setEntry(findEntry((const uint8 *)"\x2B\x06\x01\x04\x01\x00\x02\x00", 8), minus_one, 4, 0x02, 0), 0);
  g_now += 12;
  struct Case {
    std::string tag, text;
  };
  const Case cases[] = {
      {"<!--#sysDescr-->", "Qorvane Embedded SNMP Agent"},
      {"<!--#sysUpTime-->", "1200"},
      {"<!--#sysContact-->", SNMP_SYS_CONTACT},
      {"<!--#sysName-->", "&#60;b&#62;&#38;&#34;&#39;x"},
      {"<!--#sysLocation-->", "Unknown"},
      {"<!--#sysServices-->", "5"},
      {"<!--#ledStatus-->", "LED On"},  // any value but 0 is on
      {"<!--#ledControl-->", "-1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string page = c.tag + "rest";
    uint8 out[200];
    uint32 taglen = 0;
    const int32 n = webTag((const uint8 *)page.data(), (uint32)page.size(), out, sizeof out, &taglen);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string((const char *)out, (size_t)n), c.text);
    EXPECT_EQ(taglen, c.tag.size());
    EXPECT_EQ(webTag((const uint8 *)page.data(), (uint32)c.tag.size() - 1, out, sizeof out, &taglen), -1);
    if (n > 0) {
      EXPECT_EQ(webTag((const uint8 *)page.data(), (uint32)page.size(), out, (uint32)n - 1, &taglen), -1);
    }
  }
  for (const char *not_tag : {"<!--#nope-->", "<!--#sysName", "<!-- sysName -->", "<!--#sysname-->",
                              "<!--#sysObjectID-->", "<!--#sysNameX-->", "<!--#sysName--!>"}) {
    uint8 out[64];
    uint32 taglen;
    EXPECT_EQ(webTag((const uint8 *)not_tag, (uint32)strlen(not_tag), out, sizeof out, &taglen), -1) << not_tag;
  }
}

// ---- the socket loop, the test being the client ------------------------------

std::string take_all(uint8 s) {
  const uint8 *data;
  const uint16 n = standin_tcp_outgoing(s, &data);
  std::string got((const char *)data, n);
  standin_tcp_take(s, n);
  return got;
}

std::string g_answer[8];  // what each socket sent, taken at its close
void on_event(uint8 s, uint8 event) {
  if (event == STANDIN_TCP_DISCONNECT) g_answer[s] += take_all(s);
}

class WebLoop : public WebServer {
 protected:
  void SetUp() override {
    WebServer::SetUp();
    Reset_K6300();
    standin_queue_set_tcp_hooks(on_event, nullptr);
    for (std::string &a : g_answer) a.clear();
    webInit();
    webPoll();  // every socket opened and listening
  }
  void TearDown() override { standin_queue_set_tcp_hooks(nullptr, nullptr); }
  void connect(uint8 s) {
    const uint8 addr[4] = {127, 0, 0, 1};
    ASSERT_TRUE(standin_tcp_connect(s, addr, (uint16)(40000 + s)));
  }
  void say(uint8 s, const std::string &text) {
    ASSERT_EQ(standin_tcp_deliver(s, (const uint8 *)text.data(), (uint16)text.size()), text.size());
  }
  // Polls the server, the client reading its answer as it comes, until the
  // board closes the connection; everything it sent.
  std::string answer(uint8 s) {
    std::string got;
    for (int i = 0; i < 200 && getSn_SR(s) != SOCK_LISTEN; i++) {
      webPoll();
      got += take_all(s);
    }
    return got + g_answer[s];
  }
};

TEST_F(WebLoop, AnswersManyClientsAtOnceByteForByte) {
  const char *paths[] = {"/big.txt", "/style.css", "/", "/nothing", "/page.html", "/big.txt", "/about.htm", "/x"};
  for (uint8 s = 0; s < 8; s++) {
    connect(s);
    say(s, std::string("GET ") + paths[s] + " HTTP/1.1\r\nHost: board\r\n\r\n");
  }
  std::string got[8];
  for (int i = 0; i < 400; i++) {  // all at once, each client reading a little per round
    webPoll();
    for (uint8 s = 0; s < 8; s++) {
      const uint8 *data;
      uint16 n = standin_tcp_outgoing(s, &data);
      if (n > 100) n = 100;
      got[s].append((const char *)data, n);
      standin_tcp_take(s, n);
    }
  }
  for (uint8 s = 0; s < 8; s++) got[s] += g_answer[s];
  const std::string big = body_of("big.txt");
  EXPECT_EQ(got[0], "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(big.size()) +
                        "\r\nConnection: close\r\n\r\n" + big);
  EXPECT_EQ(got[5], got[0]);
  EXPECT_EQ(got[1].substr(got[1].size() - kStyle.size()), kStyle);
  EXPECT_NE(got[2].find("<p>Qorvane Embedded SNMP Agent up 0</p>"), std::string::npos) << got[2];
  EXPECT_EQ(got[3].substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_NE(got[4].find("\r\n\r\n<b>www.k6300.example</b><!--#nope--><!--#sysName"), std::string::npos) << got[4];
  EXPECT_NE(got[6].find("\r\n\r\n<p>plain</p>"), std::string::npos);
  for (uint8 s = 0; s < 8; s++) EXPECT_EQ(getSn_SR(s), SOCK_LISTEN) << "socket " << (int)s << " listens again";
}

TEST_F(WebLoop, RequestInPiecesAndRefusals) {
  connect(3);
  for (char c : std::string("GET /style.css HTTP/1.0\r\n\r\n")) {
    say(3, std::string(1, c));
    webPoll();
  }
  EXPECT_EQ(answer(3).substr(0, 15), "HTTP/1.1 200 OK");

  connect(4);
  say(4, std::string(WEB_LINE_MAX + 10, 'A'));
  EXPECT_EQ(answer(4).substr(0, 25), "HTTP/1.1 414 URI Too Long");

  connect(5);
  say(5, "DELETE / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer(5).substr(0, 31), "HTTP/1.1 405 Method Not Allowed");
}

TEST_F(WebLoop, QuietOrHalfClosedClientsLoseTheirSocket) {
  connect(0);
  say(0, "GET / HTTP/1.1\r\n");  // and then nothing
  connect(1);
  say(1, "GET / HTTP/1.1\r\n");
  standin_tcp_client_closed(1);  // gave up before the end of its request
  webPoll();
  webPoll();
  EXPECT_EQ(getSn_SR(1), SOCK_LISTEN);
  EXPECT_EQ(g_answer[1], "");  // closed without an answer

  // A byte now and then does not keep the connection: the request must be
  // complete within WEB_IDLE_SECONDS of its start.
  for (int i = 0; i < WEB_IDLE_SECONDS - 1; i++) {
    g_now++;
    say(0, "X");
    webPoll();
    EXPECT_EQ(getSn_SR(0), SOCK_ESTABLISHED);
  }
  g_now++;
  webPoll();
  webPoll();
  EXPECT_EQ(getSn_SR(0), SOCK_LISTEN);

  // A client that never reads its answer is closed too.
  connect(2);
  say(2, "GET /big.txt HTTP/1.1\r\n\r\n");
  for (int i = 0; i < 10; i++) webPoll();
  EXPECT_EQ(getSn_SR(2), SOCK_ESTABLISHED);
  g_now += WEB_IDLE_SECONDS;
  webPoll();
  webPoll();
  EXPECT_EQ(getSn_SR(2), SOCK_LISTEN);
}

// Polls of socket 0's transport within one webPoll. send() waits for room by
// polling; here nothing drains the buffer, so past a bound the hook lets the
// wait end (the client takes everything) and the count tells it happened.
int g_polls0;
void count_polls(uint8 s) {
  if (s == 0 && ++g_polls0 > 1000) g_answer[0] += take_all(0);
}

TEST_F(WebLoop, ATagWithoutRoomWaitsWithoutHoldingTheOthers) {
  // The header and the text before the tag leave 5 octets of the send buffer,
  // too few for sysDescr's text.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  const std::string before(STANDIN_TCP_BUF_SIZE - head.size() - 5, 'x');
  program({{"index.htm", before + "<!--#sysDescr-->."}, {"style.css", kStyle}});
  standin_queue_set_tcp_hooks(on_event, count_polls);
  connect(0);
  say(0, "GET / HTTP/1.1\r\n\r\n");  // and reads nothing for now
  connect(1);
  say(1, "GET /style.css HTTP/1.1\r\n\r\n");
  std::string got1;
  for (int i = 0; i < 20 && getSn_SR(1) != SOCK_LISTEN; i++) {
    g_polls0 = 0;
    webPoll();
    EXPECT_LE(g_polls0, 1000) << "the board waited for socket 0's client";
    got1 += take_all(1);
  }
  got1 += g_answer[1];
  EXPECT_EQ(got1.substr(got1.size() - kStyle.size()), kStyle);
  EXPECT_EQ(getSn_SR(0), SOCK_ESTABLISHED);
  EXPECT_EQ(answer(0), head + before + "Qorvane Embedded SNMP Agent.");
}

}  // namespace
