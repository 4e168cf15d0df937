#pragma once
// The locate subcommands: destinations and requests from the state snapshot, and the
// request / accept / decline operations.

#include <string>
#include <vector>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "model.hpp"

namespace orvane::cli {

std::string render_locate_destinations(const std::vector<std::string>& destinations);
std::string render_locate_list(const std::vector<ShortLocateRequest>& requests);
// The "=== Short Locate Result ===" block; the offer and the accept/decline hints only
// when the request carries an expiry.
std::string render_locate_result(const ShortLocateRequest& request);

// Each returns the process exit status. With -o json or csv, standard output holds the locate
// record as one document: the quote that came in, or the accepted or declined request as
// `state` knows it (only its id when it does not). A request whose quote did not come holds
// none: JSON null, the CSV header alone. A failure prints no document.
//
// Request, accept and decline are journalled as trade requests are: the request line before
// anything is sent (a journal that cannot be written stops the command: "Not sent: ...",
// status 1), the outcome line after, with the locate's id once known (QUOTED, PENDING, ...,
// ACCEPTED, DECLINED; FAILED when the platform refused or could not be reached; UNKNOWN when
// no quote came). The quote `locate request` waits for is the first update for its symbol of
// a locate not known before the request was sent.
int run_locate_request(const command::LocateRequest& args, BrokerConnection& connection, HandlerContext& ctx);
int run_locate_accept(const command::LocateAccept& args, Broker& broker, const BrokerState& state, HandlerContext& ctx);
int run_locate_decline(const command::LocateDecline& args, Broker& broker, const BrokerState& state,
                       HandlerContext& ctx);

}  // namespace orvane::cli
