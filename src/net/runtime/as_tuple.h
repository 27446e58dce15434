// kAsTuple: the completion token with which our coroutines wait on Asio
// operations, timers and channels: the error comes back beside the result, as
// a value, instead of being thrown (an exception for every cancelled wait
// would cost far more than the wait).
#ifndef ORVIK_NET_RUNTIME_AS_TUPLE_H_
#define ORVIK_NET_RUNTIME_AS_TUPLE_H_

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace orvik::net {

inline constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace orvik::net

#endif  // ORVIK_NET_RUNTIME_AS_TUPLE_H_
