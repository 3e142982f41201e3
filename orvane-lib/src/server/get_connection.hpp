// The server side of the get protocol (see proto/get.hpp).
#pragma once

#include <functional>

#include "db/database.hpp"
#include "load/bytes.hpp"

namespace orvane::server {

// Serves requests until the connection ends. `writer` takes the replies.
// Ends with an error when a read or write fails, and when a file being sent shrinks (its count
// was promised): the caller then closes the connection.
Status handle_one_connection_as_get(data::SharedDatabase& database, load::BufReader& reader,
                                    load::ByteSink& writer);

} // namespace orvane::server
