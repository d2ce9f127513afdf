// Standard input or output on Windows, where neither a console nor an anonymous pipe can be
// waited on.
//
// Each stream has a thread for its blocking calls (ReadFile, WriteFile), one call
// at a time. The thread works on a buffer of its own, never on the caller's memory, and hands
// a finished call back by posting to the io_context only while the stream still lives, which
// it checks under the lock that the stream's destructor takes. So a read of standard input
// that never returns harms nothing: connect ends without it, and the thread is left to the
// end of the process.
#include "io/std_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <io.h>
#include <windows.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamberlode {

namespace net = boost::asio;

namespace {

struct blocking_calls {
  enum class kind { none, read, write };

  HANDLE handle = INVALID_HANDLE_VALUE;
  net::any_io_executor executor;
  net::steady_timer* finished_timer = nullptr;  // the stream's; touched only while it lives
  std::thread thread;

  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by the mutex.
  kind asked = kind::none;
  bool under_way = false;
  bool finished = false;
  bool stream_gone = false;
  DWORD failure = 0;
  std::size_t done = 0;
  // Handed over with asked and finished: only one side uses them at a time.
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  std::size_t size = 0;
};

// A zero-byte write that reports success would otherwise be retried for ever.
constexpr DWORD write_made_no_progress = ERROR_WRITE_FAULT;

void make_calls(const std::shared_ptr<blocking_calls>& calls) {
  blocking_calls& c = *calls;
  std::unique_lock lock(c.mutex);
  for (;;) {
    c.wake.wait(lock, [&] { return c.stream_gone || c.asked != blocking_calls::kind::none; });
    if (c.stream_gone) return;
    const auto what = std::exchange(c.asked, blocking_calls::kind::none);
    c.under_way = true;
    lock.unlock();

    DWORD failure = 0;
    std::size_t done = 0;
    if (what == blocking_calls::kind::read) {
      DWORD n = 0;
      if (!::ReadFile(c.handle, c.buffer.data(), static_cast<DWORD>(c.size), &n, nullptr)) {
        failure = ::GetLastError();
      }
      done = n;
    } else {
      while (done < c.size) {
        DWORD n = 0;
        if (!::WriteFile(c.handle, c.buffer.data() + done, static_cast<DWORD>(c.size - done), &n,
                         nullptr)) {
          failure = ::GetLastError();
          break;
        }
        if (n == 0) {
          failure = write_made_no_progress;
          break;
        }
        done += n;
      }
    }

    lock.lock();
    c.under_way = false;
    if (c.stream_gone) return;
    c.failure = failure;
    c.done = done;
    c.finished = true;
    net::post(c.executor, [calls] {
      std::lock_guard guard(calls->mutex);
      if (!calls->stream_gone) calls->finished_timer->cancel();
    });
  }
}

// Hands one call to the thread and waits, on the io_context, until it has finished.
net::awaitable<std::pair<DWORD, std::size_t>> call(blocking_calls& c, net::steady_timer& finished,
                                                   blocking_calls::kind what) {
  {
    std::lock_guard guard(c.mutex);
    c.asked = what;
    c.finished = false;
  }
  c.wake.notify_one();
  for (;;) {
    {
      std::lock_guard guard(c.mutex);
      if (c.finished) co_return std::pair{c.failure, c.done};
    }
    // Ends when the thread's notice cancels it, or at once for a notice left over from an
    // earlier call: the loop looks again either way.
    co_await finished.async_wait(net::as_tuple(net::use_awaitable));
  }
}

boost::system::error_code system_error(DWORD code) {
  return {static_cast<int>(code), boost::system::system_category()};
}

}  // namespace

namespace detail {

struct std_stream_state {
  std::shared_ptr<blocking_calls> calls;
  // Woken (cancelled) when a call has finished.
  net::steady_timer finished;
};

}  // namespace detail

std_stream::std_stream(const net::any_io_executor& executor, int fd)
    : state_(std::make_unique<detail::std_stream_state>(
          std::make_shared<blocking_calls>(),
          net::steady_timer(executor, net::steady_timer::time_point::max()))) {
  blocking_calls& calls = *state_->calls;
  calls.handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  calls.executor = executor;
  calls.finished_timer = &state_->finished;
  calls.thread = std::thread(make_calls, state_->calls);
}

std_stream::~std_stream() {
  blocking_calls& calls = *state_->calls;
  bool under_way = false;
  {
    std::lock_guard guard(calls.mutex);
    calls.stream_gone = true;
    under_way = calls.under_way;
  }
  calls.wake.notify_one();
  if (under_way) {
    calls.thread.detach();  // it holds the shared state until its call returns
  } else {
    calls.thread.join();
  }
}

net::awaitable<std::pair<boost::system::error_code, std::size_t>> std_stream::read_some(
    net::mutable_buffer buffer) {
  blocking_calls& calls = *state_->calls;
  calls.size = std::min(buffer.size(), calls.buffer.size());
  const auto [failure, n] = co_await call(calls, state_->finished, blocking_calls::kind::read);
  if (n > 0) {
    std::memcpy(buffer.data(), calls.buffer.data(), n);
    co_return std::pair{boost::system::error_code(), n};
  }
  // A pipe whose writer has closed it, and a file read to its end, both end the input.
  if (failure == 0 || failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
    co_return std::pair{boost::system::error_code(net::error::eof), std::size_t{0}};
  }
  co_return std::pair{system_error(failure), std::size_t{0}};
}

net::awaitable<boost::system::error_code> std_stream::write_all(net::const_buffer buffer) {
  blocking_calls& calls = *state_->calls;
  const char* data = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  while (left > 0) {
    const std::size_t chunk = std::min(left, calls.buffer.size());
    std::memcpy(calls.buffer.data(), data, chunk);
    calls.size = chunk;
    const auto [failure, n] = co_await call(calls, state_->finished, blocking_calls::kind::write);
    if (failure != 0) co_return system_error(failure);
    data += n;
    left -= n;
  }
  co_return boost::system::error_code();
}

}  // namespace tamberlode
