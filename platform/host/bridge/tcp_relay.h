#ifndef K6300_TCP_RELAY_H
#define K6300_TCP_RELAY_H

// The bridge's side of the emulated board's TCP streams (frames in
// platform/link/serial_link.h). Host-only.
//
// Hardware port P, once a board socket listens on it, listens on host port
// P + the port offset at the bind address, as a UDP port does; the listening
// socket stays until the board goes or the relay is reset. A client is
// accepted only while a board socket waits on its port, and then goes to the
// lowest such socket; a client that comes while none waits stays in the
// host's backlog until one does.
//
// Data moves within windows: the board's receive window (its TCP_LISTEN,
// grown by its TCP_CREDIT) bounds what the relay reads from a client, and
// the relay's own (kBoardWindow, given in TCP_CONNECT, grown by TCP_CREDIT
// as the client takes the octets) bounds what the board sends ahead.
//
// A socket's TCP_LISTEN said again under the same sequence number (the board
// does so after each offer of the rings) changes nothing.
//
// A connection the board closes in order is shut down for writing once its
// last octets are out and kept, whatever the client still sends read and
// dropped, until the client closes it or kLingerMs pass. A client that
// resets, or whose connection fails, is told to the board as TCP_RESET; a
// board's TCP_RESET resets the client's connection.

#include <poll.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "serial_link.h"

class TcpRelay {
 public:
  // Frames for the board go to send_frame; a line for each port listened on
  // to note, warnings (a port that cannot be listened on) to warn.
  TcpRelay(uint32_t bind_addr, unsigned port_offset, std::function<void(const uint8_t *, size_t)> send_frame,
           std::function<void(const std::string &)> note, std::function<void(const std::string &)> warn);
  ~TcpRelay();

  // A TCP frame from the board.
  void take(const LinkFrame &f);
  // Drops every connection (reset), wait and listening socket.
  void reset();
  // Descriptors worth waking for, and the work they allow once poll returns
  // (everything is nonblocking; work() also runs with no descriptor ready).
  void poll_fds(std::vector<struct pollfd> *fds) const;
  void work();
  // Whether a connection is lingering (the caller then wakes now and then).
  bool lingering() const { return !lingering_.empty(); }
  // The host port hardware port P listens on, 0 when it does not.
  unsigned host_port(uint16_t hw_port) const;

  static const uint16_t kBoardWindow = 8192;
  static const uint64_t kLingerMs = 2000;

 private:
  struct Listener {
    uint16_t hw_port;
    int fd;
    unsigned host_port;
  };
  struct Wait {
    bool waiting = false;
    uint16_t hw_port = 0;
    uint16_t window = 0;
    uint8_t seq = 0;
  };
  struct Conn {
    int fd = -1;
    uint32_t board_room = 0;  // octets the board's window still takes
    std::vector<uint8_t> to_client;
    uint32_t taken = 0;        // octets the client took, not yet credited to the board
    bool client_done = false;  // the client closed its side
    bool unread = false;       // the client's octets wait behind a used-up window
  };
  struct Lingering {
    int fd;
    std::vector<uint8_t> rest;
    uint64_t deadline_ms;
  };

  void send(uint8_t kind, uint8_t s, const uint8_t addr[4], uint16_t port, const uint8_t *extra, size_t n);
  void listen_on(uint16_t hw_port);
  void accept_clients(Listener &l);
  void serve(uint8_t s);
  void serve_lingering();
  void abort(uint8_t s);
  void close_in_order(uint8_t s);

  uint32_t bind_addr_;
  unsigned port_offset_;
  std::function<void(const uint8_t *, size_t)> send_frame_;
  std::function<void(const std::string &)> note_, warn_;
  std::vector<Listener> listeners_;
  std::vector<uint16_t> refused_ports_;  // warned about once
  Wait wait_[8];
  Conn conn_[8];
  std::vector<Lingering> lingering_;
};

#endif
