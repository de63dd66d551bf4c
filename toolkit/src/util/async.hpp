#pragma once
// The coroutine type of the asynchronous runtime, only forward-declared so that this header
// stays cheap to include: a caller that co_awaits includes <boost/asio/awaitable.hpp> (or all
// of Asio) itself.

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace velkor {

/// A coroutine of the async runtime that yields T (asio::awaitable<T>).
template <class T>
using Async = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace velkor
