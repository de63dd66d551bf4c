// The compiled part of Asio and Beast, emitted once for every program instead of in each file
// that uses them: their non-template code (the reactor, the scheduler, sockets, the HTTP parser,
// the WebSocket framing and deflate) otherwise costs every such file its compile time.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
