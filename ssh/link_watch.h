// The watch over an established SSH link, as OpenSSH's ServerAliveInterval keeps it. After an
// interval without a byte from the server the watch sends a keepalive request (a global request
// the server must answer); a run of unanswered ones ends the link with an error. A server that is
// alive but has nothing to say (a dump waiting for a lock) answers them and is waited for. For
// the SSH folder's own files only: it holds libssh's session, which stays the Connection's.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "ssh/deadline.h"

namespace simply_ssh {

// The keepalive rule alone, on given moments: what to do next, from what has been received so
// far. The interval starts again with every change of `received`; after `countMax` unanswered
// keepalives, the next interval of silence gives up.
class AliveTimer {
 public:
  AliveTimer(std::chrono::milliseconds interval, int countMax, SteadyClock::time_point start)
      : interval_(interval), countMax_(countMax), heard_(start) {}

  enum class Step { kWait, kSendKeepalive, kGiveUp };
  struct Next {
    Step step;
    SteadyClock::time_point until;  // for kWait: when to ask again at the latest
  };
  // kSendKeepalive counts the keepalive as sent.
  Next At(SteadyClock::time_point now, std::uint64_t received);

  int Unanswered() const { return unanswered_; }

 private:
  std::chrono::milliseconds interval_;
  int countMax_;
  SteadyClock::time_point heard_;
  std::uint64_t received_ = 0;
  int unanswered_ = 0;
};

class LinkWatch {
 public:
  // Counts what `session` receives from now on; `address` names the server in the error.
  LinkWatch(ssh_session session, std::string address, std::chrono::milliseconds interval,
            int countMax);
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  ~LinkWatch();

  // Bytes and packets received so far: it changes whenever the server sent something.
  std::uint64_t Received() const { return counter_.in_bytes + counter_.in_packets; }

  // Sends the keepalive that is due, if one is, and returns how long (in milliseconds, at least 1)
  // a wait may last before the next check. Fails once the server has answered none of the
  // keepalives: "ssh: ADDRESS: timed out: 3 keepalives unanswered, nothing heard for 60 s". Once
  // failed, every later check fails the same at once.
  platform::Result<int> Check();

  // Check, then waits until the socket has something to read, or room for what libssh holds to
  // send, or until the next check is due.
  platform::Status Wait();

 private:
  ssh_session session_;
  std::string address_;
  std::chrono::milliseconds interval_;
  ssh_counter_struct counter_{};
  AliveTimer timer_;
  std::optional<platform::Error> dead_;
};

// Calls `step`, a libssh call that returns `again` while it waits for the server in
// non-blocking mode (SSH_AGAIN, or SSH_AUTH_AGAIN for authentication), with `session`
// non-blocking, until it returns anything else; between two calls `wait()` waits on the socket.
// Returns the last result, or the wait's error.
template <typename Step, typename Waiter>
platform::Result<int> UntilDone(ssh_session session, int again, Step step, Waiter wait) {
  struct Blocking {
    ssh_session session;
    ~Blocking() { ssh_set_blocking(session, 1); }
  } restore{session};
  ssh_set_blocking(session, 0);
  for (;;) {
    int result = step();
    if (result != again) return result;
    // A fatal error can be recorded while the call still says "again" (a wrong version line).
    if (ssh_get_error_code(session) == SSH_FATAL) return SSH_ERROR;
    if (platform::Status waited = wait(); !waited) return ErrorOf(waited);
  }
}

// Waits up to `timeoutMs` (-1: without end) until the socket of `session` has something to read,
// or room to send what libssh holds: poll's count, 0 when the time ran out, -1 when a signal came
// first; or the error "poll: CAUSE".
platform::Result<int> WaitOnSocket(ssh_session session, int timeoutMs);

}  // namespace simply_ssh
