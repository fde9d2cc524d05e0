/*
 * Decides when a silent link gets a keepalive and when it is given up, and sleeps on the socket in
 * between. Wait runs Check, which feeds the session's receive counter to the timer and acts on its
 * answer, then polls for no longer than Check allows. The timer only advances when Check is
 * called, so waits on the server have to pass through here.
 */
#include "ssh/link_watch.h"

#include <libssh/server.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ssh/connection_internal.h"

namespace simply_ssh {

using platform::Fail;
using platform::Status;

AliveTimer::Next AliveTimer::At(SteadyClock::time_point now, std::uint64_t received) {
  // Silence is measured from the check that notices new data, not from its arrival.
  if (received != received_) {
    received_ = received;
    heard_ = now;
    unanswered_ = 0;
  }
  // With 15 s and a maximum of 3, keepalives fall due after 15, 30 and 45 s of silence, and the
  // link is given up at 60 s.
  const SteadyClock::time_point due = heard_ + interval_ * (unanswered_ + 1);
  if (now < due) return {Step::kWait, due};
  if (unanswered_ >= countMax_) return {Step::kGiveUp, now};
  ++unanswered_;
  return {Step::kSendKeepalive, now};
}

platform::Result<int> WaitOnSocket(ssh_session session, int timeoutMs) {
  short events = POLLIN;
  if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
  pollfd waiting{ssh_get_fd(session), events, 0};
  const int ready = ::poll(&waiting, 1, timeoutMs);
  // A signal is no failure: it yields -1, which Wait treats as a normal wake-up.
  if (ready < 0 && errno != EINTR) return Fail("poll: " + platform::ErrnoText(errno));
  return ready < 0 ? -1 : ready;
}

LinkWatch::LinkWatch(ssh_session session, std::string address, std::chrono::milliseconds interval,
                     int countMax)
    : session_(session),
      address_(std::move(address)),
      interval_(interval),
      timer_(interval, countMax, SteadyClock::now()) {
  // libssh keeps these pointers and writes through them, so this object must not move, and the
  // destructor detaches them while the session still exists.
  ssh_set_counters(session_, &counter_, &counter_);
}

LinkWatch::~LinkWatch() { ssh_set_counters(session_, nullptr, nullptr); }

platform::Result<int> LinkWatch::Check() {
  if (dead_) return Fail(*dead_);
  for (;;) {
    const SteadyClock::time_point now = SteadyClock::now();
    const AliveTimer::Next next = timer_.At(now, Received());
    if (next.step == AliveTimer::Step::kGiveUp) {
      dead_ = platform::Error("ssh: " + address_ +
                              ": timed out: " + std::to_string(timer_.Unanswered()) +
                              " keepalives unanswered, nothing heard for " +
                              LimitText(interval_ * (timer_.Unanswered() + 1)));
      return Fail(*dead_);
    }
    if (next.step == AliveTimer::Step::kWait) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next.until - now);
      return static_cast<int>(std::clamp<long long>(left.count(), 1, 1 << 30));
    }
    // A global request that wants a reply: any packet that comes back shows the server alive.
    // Sent without blocking, as libssh would otherwise wait for that reply; the refusal that
    // OpenSSH answers with is taken in by a later wait (libssh records it as a session error that
    // is not fatal).
    ssh_set_blocking(session_, 0);
    // The timer has already counted this keepalive; the next round normally returns the wait until
    // the following one.
    const int sent = ssh_send_keepalive(session_);
    ssh_set_blocking(session_, 1);
    if (sent == SSH_ERROR && ssh_get_error_code(session_) == SSH_FATAL) {
      return Fail(LibsshText(session_));
    }
  }
}

Status LinkWatch::Wait() {
  platform::Result<int> due = Check();
  if (!due) return ErrorOf(due);
  platform::Result<int> ready = WaitOnSocket(session_, *due);
  if (!ready) return Fail("ssh: " + ready.error().Text());
  return {};
}

}  // namespace simply_ssh
