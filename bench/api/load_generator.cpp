/*
 * Generates closed-loop HTTP load. run_load spawns one coroutine per connection on a
 * single-threaded io_context, and each connection_loop sends a GET, waits for its answer and
 * repeats until the window ends. All connections write into one LoadResult, but only answers
 * inside the window count toward ok, failed and latencies. After io.run returns, the latencies are
 * sorted so latency_ms can index quantiles directly.
 */
#include "bench/api/load_generator.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace zv::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// Window: the instants between which answers count, shared by every connection of one run.
struct Window {
  Clock::time_point start;
  Clock::time_point end;
};

asio::awaitable<void> connection_loop(const LoadOptions& options, std::size_t connection,
                                      asio::ip::tcp::endpoint endpoint, Window window,
                                      LoadResult& result) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  try {
    co_await stream.async_connect(endpoint, asio::use_awaitable);
    beast::flat_buffer buffer;
    // The end is checked only before a request is sent, so the last answer can arrive after the
    // end and is then left out.
    for (std::size_t n = 0; Clock::now() < window.end; ++n) {
      http::request<http::empty_body> request(http::verb::get, options.target(connection, n), 11);
      request.set(http::field::host, options.host);
      for (const auto& [name, value] : options.headers) {
        request.set(name, value);
      }
      request.keep_alive(true);
      const Clock::time_point sent = Clock::now();
      co_await http::async_write(stream, request, asio::use_awaitable);
      http::response<http::string_body> response;
      co_await http::async_read(stream, buffer, response, asio::use_awaitable);
      const Clock::time_point answered = Clock::now();
      ++result.answered;
      // Warm-up and late answers add to `answered` only.
      if (answered < window.start || answered > window.end) {
        continue;
      }
      if (response.result_int() != 200) {
        ++result.failed;
        continue;
      }
      ++result.ok;
      result.latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(answered - sent).count());
    }
  } catch (const std::exception&) {
    // A broken connection counts as one failure even outside the window, for example during
    // warm-up.
    ++result.failed;  // a connection that breaks stops sending; the others go on
  }
}

}  // namespace

double LoadResult::latency_ms(double q) const {
  if (latencies_ms.empty()) {
    return 0;
  }
  // For example, with 10 latencies and q = 0.5, ceil(5) = 5 picks the 5th smallest. With q = 0 the
  // index is raised to 1 (the smallest), and with q > 1 it is capped at the largest.
  const auto index =
      static_cast<std::size_t>(std::ceil(q * static_cast<double>(latencies_ms.size())));
  return latencies_ms[std::min(latencies_ms.size(), std::max<std::size_t>(index, 1)) - 1];
}

LoadResult run_load(const LoadOptions& options) {
  asio::io_context io(1);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
  // The warm-up starts now, so measuring begins after it.
  const Clock::time_point start = Clock::now() + options.warm_up;
  const Window window{start, start + options.measure};
  LoadResult result;
  for (std::size_t connection = 0; connection < options.connections; ++connection) {
    asio::co_spawn(io, connection_loop(options, connection, endpoint, window, result),
                   asio::detached);
  }
  io.run();  // one thread: the connections share `result` without locks
  // This is the planned window length, not the elapsed time.
  result.seconds = std::chrono::duration<double>(options.measure).count();
  // latency_ms relies on this order.
  std::ranges::sort(result.latencies_ms);
  return result;
}

}  // namespace zv::bench
