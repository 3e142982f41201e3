// The server side of the get protocol (see proto/get.hpp).
#pragma once

#include "data/database.hpp"
#include "load/bytes.hpp"

namespace orvane::server {

// Serves requests until the connection ends. `writer` takes the replies.
Status handle_one_connection_as_get(data::SharedDatabase& database, load::BufReader& reader,
                                    load::ByteSink& writer);

} // namespace orvane::server
