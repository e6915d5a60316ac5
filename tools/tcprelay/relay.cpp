// The relay of one connection: a reader and a writer thread per direction.
#include "relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
// The reader takes at most this many bytes per read, so a single piece never holds more than this.
constexpr size_t PIECE = 16384;  // at 12.5 MB/s a piece is 1.3 ms of link time

struct Piece {
  std::string data;     // empty: the end of this direction
  Clock::time_point due;
};

// Shuts both sockets at most once: exchange lets only the first caller through. Shutting them down
// also ends any read or write blocked on them in the other threads.
struct Cut {
  std::atomic<bool> done{false};
  int fds[2];
  void now() {
    if (done.exchange(true)) return;
    shutdown(fds[0], SHUT_RDWR);
    shutdown(fds[1], SHUT_RDWR);
  }
};

class Direction {
 public:
  Direction(int from, int to, const RelayConfig &c, bool forward, Cut &cut)
      : from_(from), to_(to), c_(c), forward_(forward), cut_(cut) {}

  // free is when the simulated link is next idle. Each piece takes keep/rate seconds of it and
  // arrives latencyms later. For example, 16384 bytes at a rate of 12500000 take about 1.31 ms.
  // Sleeping until free before the next read slows the sender to the rate.
  void reader() {
    std::string buf(PIECE, '\0');
    Clock::time_point free = Clock::now();
    int64_t taken = 0;
    for (;;) {
      ssize_t n = read(from_, &buf[0], buf.size());
      if (n <= 0) break;
      size_t keep = static_cast<size_t>(n);
      int64_t limit = forward_ ? c_.cutafter : c_.cutback;
      // With limit 100, taken 90 and n 20, keep becomes 10 and taken reaches exactly 100. When
      // keep is 0, the piece is empty and the writer takes it as the end.
      bool cutnow = limit >= 0 && taken + n >= limit;
      if (cutnow) keep = static_cast<size_t>(limit - taken);
      taken += static_cast<int64_t>(keep);
      Clock::time_point now = Clock::now();
      // An idle link banks no credit: pacing restarts from now.
      if (free < now) free = now;
      if (c_.rate > 0)
        free += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(keep / c_.rate));
      push(buf.substr(0, keep), free + std::chrono::milliseconds(c_.latencyms));
      if (cutnow) {
        // The writer checks this only after it pops the end piece, which is pushed below.
        cutat_ = free + std::chrono::milliseconds(c_.latencyms);
        break;
      }
      if (c_.rate > 0) std::this_thread::sleep_until(free);
    }
    // The end marker is pushed on every exit path, so the writer always stops.
    push(std::string(), Clock::now() + std::chrono::milliseconds(c_.latencyms));
  }

  void writer() {
    for (;;) {
      Piece p = pop();
      std::this_thread::sleep_until(p.due);
      if (p.data.empty()) break;
      if (!writeall(p.data)) {
        cut_.now();
        break;
      }
      delivered_ += static_cast<int64_t>(p.data.size());
    }
    // A cut shuts both sockets instead of half closing, ending the other direction too.
    if (cutat_ != Clock::time_point()) {
      cut_.now();
      return;
    }
    shutdown(to_, SHUT_WR);
  }

  int64_t delivered() const { return delivered_; }
  bool wascut() const { return cutat_ != Clock::time_point(); }

 private:
  void push(std::string data, Clock::time_point due) {
    std::lock_guard<std::mutex> l(m_);
    q_.push_back(Piece{std::move(data), due});
    cv_.notify_one();
  }
  Piece pop() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return !q_.empty(); });
    Piece p = std::move(q_.front());
    q_.pop_front();
    return p;
  }
  bool writeall(const std::string &s) {
    for (size_t done = 0; done < s.size();) {
      ssize_t n = write(to_, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int from_, to_;
  const RelayConfig &c_;
  bool forward_;
  Cut &cut_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Piece> q_;
  int64_t delivered_ = 0;
  Clock::time_point cutat_{};
};
}  // namespace

RelayCounts relay(int caller, int callee, const RelayConfig &config) {
  Cut cut;
  cut.fds[0] = caller;
  cut.fds[1] = callee;
  Direction fwd(caller, callee, config, true, cut), back(callee, caller, config, false, cut);
  std::thread t[4] = {std::thread(&Direction::reader, &fwd), std::thread(&Direction::writer, &fwd),
                      std::thread(&Direction::reader, &back), std::thread(&Direction::writer, &back)};
  for (std::thread &th : t) th.join();
  close(caller);
  close(callee);
  // A write failure also calls cut_.now(), but it does not set cut here. Only reaching a byte
  // limit does.
  return RelayCounts{fwd.delivered(), back.delivered(), fwd.wascut() || back.wascut()};
}
