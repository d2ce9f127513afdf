// The edge's control endpoints: the JSON calls of the browser sign-in (start, poll) and the
// revoke request of sign-out. Each call dials the edge afresh and closes its connection before
// it returns; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "io/cancel_signal.hpp"
#include "tunnelproto/cli_answers.hpp"
#include "util/error.hpp"

namespace tamberlode {

inline constexpr std::string_view start_path = "/__qv/cli/start";
inline constexpr std::string_view poll_path = "/__qv/cli/poll";
inline constexpr std::string_view revoke_path = "/__qv/cli/revoke";

// One limit over a whole JSON call: dial, request, answer head and body.
inline constexpr std::chrono::seconds control_call_time_limit{20};
// Of an answer's body no more than this is ever read; the rest stays unread on the wire.
inline constexpr std::size_t answer_body_limit = 65536;

// Where a JSON call puts the answer, if anywhere.
using answer_record = std::variant<std::monostate, tunnelproto::CLIStart*, tunnelproto::CLIPoll*>;

// What a call came to. Status 0 means no answer, and then there is always a failure; an answer
// may come with a failure too (a 2xx body that is not the expected JSON).
struct control_outcome {
  unsigned status = 0;
  std::optional<error> failure;
};

// The JSON call: POST https://<preview address><path> with the body and the two headers.
// Fails when the preview address cannot be the request's host.
result<boost::beast::http::request<boost::beast::http::string_body>> json_request(
    std::string_view preview_address, std::string_view path, std::string json_body);

// The revoke request: POST https://<host>/__qv/cli/revoke with the bearer token and no body.
result<boost::beast::http::request<boost::beast::http::empty_body>> revoke_request(
    std::string_view host, std::string_view token);

// The answer judged: the record filled from the body, and "unexpected answer from <preview
// address>" when that fails and the status is below 300. Answers of 300 and above are left to
// the caller, whatever their body.
control_outcome judge_answer(unsigned status, std::string_view body, answer_record record,
                             std::string_view preview_address);

// One JSON call to the edge, bounded by the caller's signal and by control_call_time_limit.
// The value goes as a compact JSON object. Prints nothing.
boost::asio::awaitable<control_outcome> post_json(const cancel_signal& cancel,
                                                  std::string preview_address,
                                                  std::string edge_address, std::string path,
                                                  std::map<std::string, std::string> value,
                                                  answer_record record);

// Asks the edge to end a sign-in. Bounded only by the signal; the answer's head is awaited so
// that the edge has taken the request, then the connection is closed unread.
boost::asio::awaitable<control_outcome> revoke(const cancel_signal& cancel, std::string host,
                                               std::string edge_address, std::string token);

}  // namespace tamberlode
