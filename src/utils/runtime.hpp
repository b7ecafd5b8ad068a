#pragma once
// The async run time: one io_context served by one thread per logical processor, and a separate
// pool for blocking work (shell commands, file scans, blocking transfers).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

// Every file of a MinGW build must take one kind of thread in asio (see cmake/windows.cmake):
// without the build's choice, a file that includes asio before <thread> takes Windows threads.
#if defined(_WIN32) && !defined(BOOST_ASIO_HAS_PTHREADS)
#error "the Windows build defines BOOST_ASIO_HAS_PTHREADS for every file"
#endif

#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantreel {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

class Runtime {
 public:
  // 0 threads: one per logical processor. 0 blocking threads: the default pool size.
  explicit Runtime(unsigned threads = 0, unsigned blocking_threads = 0);
  ~Runtime();  // stop() and join()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

  // Runs `f` on the blocking pool and resumes the awaiting coroutine, on its own executor, with
  // f's result (or its exception).
  //
  // (g++ 12 destroys closure and brace-initialised aggregate temporaries of a co_await
  // expression twice. Never write `co_await rt.run_blocking([x] {...})` or `co_await f(Agg{...})`:
  // name the lambda or aggregate first, then `auto op = f(std::move(x)); co_await std::move(op);`.)
  template <class F>
  auto run_blocking(F f) -> Awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      auto task = [f = std::move(f)]() mutable -> Awaitable<void> {
        f();
        co_return;
      };
      auto op = boost::asio::co_spawn(blocking_.get_executor(), std::move(task), boost::asio::use_awaitable);
      co_await std::move(op);
    } else {
      // Carried in an optional: the completion needs a default-constructible value.
      auto task = [f = std::move(f)]() mutable -> Awaitable<std::optional<R>> { co_return std::optional<R>(f()); };
      auto op = boost::asio::co_spawn(blocking_.get_executor(), std::move(task), boost::asio::use_awaitable);
      std::optional<R> r = co_await std::move(op);
      co_return std::move(*r);
    }
  }

  // Ends the run: pending work is abandoned, the threads return. Safe to call more than once.
  void stop();
  // Waits for every thread of the run time and the blocking pool.
  void join();
  // Waits for the run time's threads only: after stop(), no coroutine runs or resumes any more,
  // while a task of the blocking pool may still be inside a slow call. The exit path uses it so
  // that quitting never waits on such a call.
  void join_io();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  std::mutex join_mutex_;
};

}  // namespace vantreel
