// fyrnpack-serve (run as `fyrnpack serve`): an HTTP server for a browser on
// this machine that answers from an image in the host flash through the
// board's own lookup, so a site can be seen as the board will serve it.
//
// HTTP is read and written by Boost.Beast on one Asio thread: a slow or
// stalled client holds no thread, every connection has a deadline for its
// request's header, and what a request may hold is bounded before it is
// stored (see the limits below).
//
// Exit status: 0 stopped by a signal, 1 the image or the socket failed, 2 a
// usage error.

#include <getopt.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview.h"
#include "printable.h"
#include "webserver.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kOk = 0;
constexpr int kFileError = 1;
constexpr int kUsageError = 2;
constexpr int kDefaultPort = 8080;
constexpr int kPortsTried = 100;  // the default and the 99 after it

// What one connection may take. A request's header (request line and
// fields) must be whole within kHeaderDeadline of the connection's opening
// or of the previous answer having gone out: that is both the idle timeout
// of a kept-alive connection and the end of a slowloris. Beyond
// kConnections open connections new ones wait in the listen queue.
constexpr auto kHeaderDeadline = std::chrono::seconds(5);
constexpr auto kWriteDeadline = std::chrono::seconds(10);
//
// The request's sizes are the board's own (webserver.h), so what the board
// refuses is refused here too: a request line of at most WEB_LINE_MAX - 1
// bytes before its line end (414), and at most WEB_HEADERS_MAX bytes after
// it up to the empty line's end (431). The parser stops at kHeaderBytes
// whatever it reads.
constexpr std::size_t kLineBytes = WEB_LINE_MAX - 1;
constexpr std::size_t kFieldBytes = WEB_HEADERS_MAX;
constexpr std::size_t kHeaderBytes = kLineBytes + 2 + kFieldBytes;
constexpr std::size_t kHeaderFields = 100;
constexpr std::size_t kConnections = 128;
// Pipelined requests wait in the buffer; its size bounds what is read ahead.
constexpr std::size_t kBufferBytes = 2 * kHeaderBytes;
// After a refusal the rest of what the client sends is read and dropped for
// a moment, so the answer is not lost to a reset from unread data.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 256 * 1024;

// Every option is declared once, in kOptions: the getopt table, the usage
// line and the help's list of options are built from it.
enum OptionKey : int {
  kPort = 'p',
  kNull = '0',
  kHelpKey = 'h',
  kBind = 256,
  kShorten,
  kHidden,
  kFollowOutside,
  kExclude,
  kFilesFrom,
  kVersion,
};

struct OptionSpec {
  int key;  // the short letter where there is one
  const char *long_name;
  const char *value;     // the value's name, nullptr for a flag
  const char *synopsis;  // the option in the usage line, nullptr: not there
  std::string help;      // lines of at most 62 columns
};

const std::vector<OptionSpec> &options_table() {
  static const std::vector<OptionSpec> table = {
      {kPort, "port", "P", "[--port P]",
       "listen on port P (0: any free port); default " + std::to_string(kDefaultPort) +
           ", or the\nnext free one up to " + std::to_string(kDefaultPort + kPortsTried - 1)},
      {kBind, "bind", "ADDR", "[--bind ADDR]",
       "listen on ADDR instead of 127.0.0.1 (other machines may then\nread the site)"},
      {kShorten, "shorten", nullptr, "[--shorten]",
       "pack as `fyrnpack image --shorten` does: names too long or\n"
       "taken get short ones, and the pages' links to them are\n"
       "rewritten in the packed copies (fyrnpack --help tells how)"},
      {kHidden, "hidden", nullptr, "[--hidden]", "also take names beginning with '.' inside folders"},
      {kFollowOutside, "follow-outside", nullptr, "[--follow-outside]",
       "also serve files that symbolic links inside a folder lead to\n"
       "outside it; without it they are left out, with a warning"},
      {kExclude, "exclude", "GLOB", "[--exclude GLOB]...",
       "leave out files and folders matching GLOB (repeatable), as\n`fyrnpack image` does"},
      {kFilesFrom, "files-from", "LIST", "[--files-from LIST [-0]]",
       "also take the paths listed in LIST, one per line ('-':\nstandard input); LIST is read once"},
      {kNull, "null", nullptr, nullptr, "the paths in LIST are separated by NUL bytes, not lines"},
      {kHelpKey, "help", nullptr, nullptr, "print this help and exit"},
      {kVersion, "version", nullptr, nullptr, "print the version and exit"},
  };
  return table;
}

std::string usage_text() {
  const std::string head = "Usage: fyrnpack serve";
  const std::string pad(head.size() + 1, ' ');
  std::string text, line = head;
  std::vector<std::string> words;
  for (const OptionSpec &o : options_table())
    if (o.synopsis) words.push_back(o.synopsis);
  words.push_back("IMAGE|FILE|FOLDER...");
  for (const std::string &w : words) {
    if (line.size() + 1 + w.size() > 80 && line.size() > pad.size()) {
      text += line + "\n";
      line = pad + w;
    } else {
      line += " " + w;
    }
  }
  return text + line + "\n";
}

std::string help_text() {
  constexpr std::size_t kColumn = 17;  // where an option's help begins
  std::string text = usage_text() +
                     "\n"
                     "Serves a site to a browser on this machine as the K6300-EVB will serve it: the\n"
                     "image sits in a model of the board's flash at its region and every request is\n"
                     "looked up there by the board's own lookup, under the name the board's rule\n"
                     "gives its URL.\n"
                     "\n"
                     "  IMAGE          one *.rom file, served as it is (refused if it is damaged)\n"
                     "  FILE, FOLDER   packed as `fyrnpack image` packs them; packed again when a\n"
                     "                 file under them changes, before the next request is answered\n"
                     "\n"
                     "Options:\n";
  for (const OptionSpec &o : options_table()) {
    std::string left = "  ";
    if (o.key < 256) left += std::string("-") + static_cast<char>(o.key) + ", ";
    left += std::string("--") + o.long_name + (o.value ? std::string(" ") + o.value : "");
    left += left.size() + 2 <= kColumn ? std::string(kColumn - left.size(), ' ') : "\n" + std::string(kColumn, ' ');
    text += left;
    for (const char c : o.help) text += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
    text += "\n";
  }
  char limits[1024];
  std::snprintf(limits, sizeof limits,
                "\n"
                "Prints the address to open on standard output and one line per request on\n"
                "standard error: method, target, entry name, status, bytes sent, and for a 404\n"
                "the closest stored name. GET and HEAD only, no ranges, no compression; the\n"
                "board's server-side logic is not run. Stops on Ctrl-C.\n"
                "\n"
                "Answers only requests whose Host is localhost or an address it listens on\n"
                "(421 otherwise, 400 without one), so a page of another site cannot read it\n"
                "through a name that points here. A request's header must arrive within %lld s\n"
                "(also the time a kept-alive connection may stay idle); as on the board, its\n"
                "request line may hold %zu bytes (414) and its fields %zu (431), in at most\n"
                "%zu fields (431). At most %zu connections are served at once, more wait.\n"
                "Pipelined requests are answered in order.\n",
                static_cast<long long>(kHeaderDeadline.count()), kLineBytes, kFieldBytes, kHeaderFields, kConnections);
  return text + limits;
}

void usage_error(const std::string &message) {
  std::fprintf(stderr, "fyrnpack: %s\n%s", message.c_str(), usage_text().c_str());
}

// Request targets, names and messages are shown escaped: nothing a client
// sends can break a log line or drive the terminal.
using fyrnpack::printable;

// The address a browser on this machine opens.
std::string url_for(const asio::ip::address &address, int port) {
  std::string shown = address.to_string();
  if (address.is_unspecified()) shown = address.is_v4() ? "127.0.0.1" : "::1";
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return "http://" + shown + ":" + std::to_string(port) + "/";
}

// A link leading out of a folder is not served; the warning is given once
// per link, when it is first left out.
void tell_outside_links(fyrnpack::preview::Site &site) {
  for (const std::string &link : site.untold_outside_links()) {
    std::fprintf(stderr,
                 "fyrnpack: warning: %s is left out: it is a symbolic link that leads outside its folder "
                 "(--follow-outside serves it)\n",
                 printable(link).c_str());
  }
}

struct Settings {
  int port = -1;  // -1: the default search from kDefaultPort
  std::string bind = "127.0.0.1";
  fyrnpack::InputOptions inputs;
  std::vector<std::string> paths;
  std::vector<std::string> lists;  // --files-from
  bool nul_separated = false;
  bool shorten = false;
};

// 0 to go on, else the exit status.
int parse(int argc, char **argv, Settings *s, bool *done) {
  std::string shorts = ":";
  std::vector<option> longs;
  for (const OptionSpec &o : options_table()) {
    if (o.key < 256) {
      shorts += static_cast<char>(o.key);
      if (o.value) shorts += ':';
    }
    longs.push_back({o.long_name, o.value ? required_argument : no_argument, nullptr, o.key});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  int key;
  while ((key = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
    switch (key) {
      case kPort: {
        char *end = nullptr;
        errno = 0;
        const long port = std::strtol(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || port < 0 || port > 65535) {
          usage_error(std::string("--port takes a number from 0 to 65535, not '") + printable(optarg) + "'");
          return kUsageError;
        }
        s->port = static_cast<int>(port);
        break;
      }
      case kBind:
        if (!*optarg) {
          usage_error("--bind takes an address");
          return kUsageError;
        }
        s->bind = optarg;
        break;
      case kHidden: s->inputs.hidden = true; break;
      case kShorten: s->shorten = true; break;
      case kFollowOutside: s->inputs.follow_outside = true; break;
      case kExclude: s->inputs.excludes.push_back(optarg); break;
      case kFilesFrom: s->lists.push_back(optarg); break;
      case kNull: s->nul_separated = true; break;
      case kHelpKey:
        std::fputs(help_text().c_str(), stdout);
        *done = true;
        return kOk;
      case kVersion:
        std::puts("fyrnpack serve " K6300_VERSION
                  "\nServes ROM images through the board's lookup over a model of its flash.");
        *done = true;
        return kOk;
      case ':':
        usage_error(std::string("option ") + printable(argv[optind - 1]) + " needs a value");
        return kUsageError;
      default: usage_error(std::string("unknown option ") + printable(argv[optind - 1])); return kUsageError;
    }
  }
  for (int i = optind; i < argc; ++i) s->paths.push_back(argv[i]);
  if (s->paths.empty() && s->lists.empty()) {
    usage_error("nothing to serve: give an image, files or folders");
    return kUsageError;
  }
  return kOk;
}

// The address --bind names: a literal, or the first address a name has.
bool bind_address(asio::io_context &io, const std::string &bind, asio::ip::address *address, std::string *error) {
  beast::error_code ec;
  *address = asio::ip::make_address(bind, ec);
  if (!ec) return true;
  tcp::resolver resolver(io);
  const auto found = resolver.resolve(bind, "", tcp::resolver::passive, ec);
  if (ec || found.empty()) {
    *error = "cannot listen on " + bind + ": " + (ec ? ec.message() : "no address");
    return false;
  }
  *address = found.begin()->endpoint().address();
  return true;
}

// Listens on `address`: the port asked for, or the first free one from the
// default. SO_REUSEADDR only, never SO_REUSEPORT, which would let a second
// server share a port in use instead of moving to the next.
int listen_on(tcp::acceptor &acceptor, const asio::ip::address &address, const Settings &s, std::string *error) {
  const int first = s.port < 0 ? kDefaultPort : s.port;
  const int tries = s.port < 0 ? kPortsTried : 1;
  beast::error_code ec;
  for (int port = first; port < first + tries; ++port) {
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return acceptor.local_endpoint().port();
  }
  const std::string where = address.to_string();
  if (tries > 1) {
    *error = "cannot listen on " + where + ", ports " + std::to_string(first) + " to " +
             std::to_string(first + tries - 1) + ": " + ec.message();
  } else {
    *error = "cannot listen on " + where + " port " + std::to_string(first) + ": " + ec.message();
  }
  return -1;
}

// The addresses a Host header may name besides localhost: the one listened
// on, or for a wildcard every address of this machine's interfaces.
std::vector<std::string> host_addresses(const asio::ip::address &address) {
  if (!address.is_unspecified()) return {address.to_string()};
  std::vector<std::string> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &a->sin_addr, b.size());
      out.push_back(asio::ip::address_v4(b).to_string());
    } else if (i->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
      const auto *a = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &a->sin6_addr, b.size());
      out.push_back(asio::ip::address_v6(b).to_string());
    }
  }
  freeifaddrs(list);
  return out;
}

// Set once the front is gone at exit: the connections still open are then
// destroyed with the io_context, after it, and must not tell it.
bool front_gone = false;

// The server: the listening socket, the site and the count of connections.
struct Front {
  asio::io_context &io;
  tcp::acceptor acceptor;
  fyrnpack::preview::Site &site;
  std::vector<std::string> hosts;
  std::size_t open = 0;
  bool waiting = false;  // not accepting: kConnections are open
  asio::steady_timer retry;
  asio::steady_timer trim;
  bool trimming = false;

  Front(asio::io_context &io_context, fyrnpack::preview::Site &s)
      : io(io_context), acceptor(io_context), site(s), retry(io_context), trim(io_context) {}
  ~Front() { front_gone = true; }
  void accept();
  void closed();
};

// One line per request once its answer has gone out: method, target, entry
// name, status, body bytes sent, and for a 404 the closest stored name.
void log_request(const std::string &method, const std::string &target, const fyrnpack::preview::Reply &reply,
                 std::size_t sent) {
  std::string line = (method.empty() ? "-" : printable(method)) + " " + (target.empty() ? "-" : printable(target)) +
                     " " + (reply.entry.empty() ? "-" : printable(reply.entry)) + " " + std::to_string(reply.status) +
                     " " + std::to_string(sent);
  if (!reply.closest.empty()) line += " closest: " + printable(reply.closest);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A refusal of the front, as the board words its own: a short page, with a
// line of explanation for what only the preview refuses.
fyrnpack::preview::Reply refusal(int status, const char *reason, const char *why = nullptr) {
  fyrnpack::preview::Reply reply;
  reply.status = status;
  reply.content_type = "text/html";
  reply.body = fyrnpack::preview::error_page(status, reason);
  if (why) reply.body += std::string("<p>") + why + "</p>\n";
  return reply;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Front &front) : stream_(std::move(socket)), front_(front), buffer_(kBufferBytes) {
    ++front_.open;
  }
  ~Session() {
    if (!front_gone) front_.closed();
  }
  void start() { read_next(); }

 private:
  void read_next() {
    parser_.emplace();
    parser_->header_limit(kHeaderBytes);
    stream_.expires_after(kHeaderDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_header(ec, n); });
  }

  // The request line's length: "METHOD SP target SP HTTP/x.y", which is
  // the only form the parser takes.
  std::size_t line_bytes() const {
    const auto &req = parser_->get();
    return req.method_string().size() + 1 + req.target().size() + 1 + 8;
  }

  // `header` is what the parser took: the request line, the fields and the
  // empty line.
  void on_header(beast::error_code ec, std::size_t header) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // The parser keeps the request line once it has read it whole: without
      // one, the request line itself is what is too long.
      const bool line_ended = !parser_->get().target().empty() && line_bytes() <= kLineBytes;
      answer({}, {}, line_ended ? refusal(431, "Request Header Fields Too Large") : refusal(414, "URI Too Long"),
             http::request<http::empty_body>(), true);
      return;
    }
    // Any other error of the parser is a malformed request; an end of the
    // stream (whole or within a request) leaves no one to answer.
    if (ec && &ec.category() == &http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      answer({}, {}, refusal(400, "Bad Request"), http::request<http::empty_body>(), true);
      return;
    }
    if (ec) {
      // Closed, reset or past the deadline: nothing to answer.
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }

    const http::request<http::empty_body> &req = parser_->get();
    const std::string method(req.method_string());
    const std::string target(req.target());
    // A body is never wanted: the connection ends after the answer rather
    // than read what the client sends.
    const bool body_follows = !parser_->is_done();
    fyrnpack::preview::Reply reply;
    if (line_bytes() > kLineBytes) {
      reply = refusal(414, "URI Too Long");
    } else if (header - line_bytes() - 2 > kFieldBytes ||
               static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kHeaderFields) {
      reply = refusal(431, "Request Header Fields Too Large");
    } else {
      std::vector<std::string> hosts;
      for (auto range = req.equal_range(http::field::host); range.first != range.second; ++range.first) {
        hosts.emplace_back(range.first->value());
      }
      const int host = fyrnpack::preview::host_status(hosts, req.version() >= 11, front_.hosts);
      if (host == 400) {
        reply = refusal(400, "Bad Request", "One Host field naming this server is needed.");
      } else if (host == 421) {
        reply = refusal(421, "Misdirected Request", "This server answers to localhost and its own addresses only.");
      } else {
        std::string note;
        const auto refreshed = front_.site.refresh(&note);
        if (refreshed != fyrnpack::preview::Site::Refresh::Unchanged) {
          std::fprintf(stderr, "%s%s\n", refreshed == fyrnpack::preview::Site::Refresh::Failed ? "fyrnpack: " : "",
                       printable(note).c_str());
          tell_outside_links(front_.site);
        }
        reply = fyrnpack::preview::answer(method, target, front_.site.entries());
      }
    }
    const bool refused = reply.status == 400 || reply.status == 414 || reply.status == 421 || reply.status == 431;
    answer(method, target, std::move(reply), req, body_follows || refused || !req.keep_alive());
  }

  void answer(std::string method, std::string target, fyrnpack::preview::Reply reply,
              const http::request<http::empty_body> &req, bool close) {
    res_ = {};
    res_.version(req.version() ? req.version() : 11);
    res_.result(static_cast<unsigned>(reply.status));
    res_.set(http::field::content_type, reply.content_type);
    // The next reload must ask again: the image may have been re-packed.
    res_.set(http::field::cache_control, "no-store");
    if (!reply.allow.empty()) res_.set(http::field::allow, reply.allow);
    const std::size_t length = reply.body.size();
    const bool head = method == "HEAD";
    if (!head) res_.body() = std::move(reply.body);
    reply.body.clear();
    res_.content_length(length);
    res_.keep_alive(!close);
    const std::size_t sent = head ? 0 : length;
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, res_,
                      [self = shared_from_this(), method = std::move(method), target = std::move(target),
                       reply = std::move(reply), sent, close](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        log_request(method, target, reply, sent);
                        if (close) {
                          self->finish();
                        } else {
                          self->read_next();
                        }
                      });
  }

  // Ends the connection after an answer: no more is sent, and what the
  // client still sends is dropped for a moment so it can read the answer.
  void finish() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    static char sink[4096];  // one thread: what is dropped can share it
    stream_.async_read_some(asio::buffer(sink), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (!ec && self->drained_ < kDrainBytes) self->drain();
    });
  }

  beast::tcp_stream stream_;
  Front &front_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> res_;
  std::size_t drained_ = 0;
};

void Front::accept() {
  if (open >= kConnections) {
    waiting = true;
    return;
  }
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection gone before it was taken: try
      // again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(socket), *this)->start();
    accept();
  });
}

void Front::closed() {
  --open;
  // After a burst the freed memory goes back to the system: a second after
  // a close, at most once a second, whatever connections stay open.
  if (!trimming) {
    trimming = true;
    trim.expires_after(std::chrono::seconds(1));
    trim.async_wait([this](beast::error_code) {
      trimming = false;
      malloc_trim(0);
    });
  }
  if (waiting && open < kConnections) {
    waiting = false;
    accept();
  }
}

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  bool done = false;
  if (const int status = parse(argc, argv, &settings, &done); status != kOk || done) return status;

  // The signals are taken from here on, so a Ctrl-C while the site is first
  // packed still stops the server in order and the private folder goes.
  asio::io_context io(1);
  asio::signal_set stop(io, SIGINT, SIGTERM, SIGHUP);
  stop.async_wait([&io](beast::error_code, int) { io.stop(); });
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  std::string error;
  for (const std::string &list : settings.lists) {
    if (!fyrnpack::read_path_list(list, settings.nul_separated, &settings.paths, &error)) {
      std::fprintf(stderr, "fyrnpack: %s\n", printable(error).c_str());
      return kFileError;
    }
  }
  fyrnpack::preview::Site site;
  if (!site.open(settings.paths, settings.inputs, &error, settings.shorten)) {
    std::fprintf(stderr, "fyrnpack: %s\n", printable(error).c_str());
    return kFileError;
  }

  tell_outside_links(site);
  Front front(io, site);
  asio::ip::address address;
  int port = -1;
  if (bind_address(io, settings.bind, &address, &error)) port = listen_on(front.acceptor, address, settings, &error);
  if (port < 0) {
    std::fprintf(stderr, "fyrnpack: %s\n", printable(error).c_str());
    return kFileError;
  }
  front.hosts = host_addresses(address);
  if (!address.is_loopback()) {
    std::fprintf(stderr,
                 "fyrnpack: warning: listening on %s: every machine that can reach it can read the whole site\n",
                 printable(settings.bind).c_str());
  }
  std::fprintf(stderr, "fyrnpack: serving %zu %s (%llu bytes) %s; Ctrl-C stops\n", site.entries().size(),
               site.entries().size() == 1 ? "entry" : "entries", static_cast<unsigned long long>(site.image_size()),
               site.is_image() ? "from the image" : "packed from the inputs, re-packed when they change");
  std::printf("%s\n", url_for(address, port).c_str());
  std::fflush(stdout);

  front.accept();
  io.run();
  return kOk;
}
