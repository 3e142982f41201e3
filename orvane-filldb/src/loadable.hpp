// The check before saving: a dbfile that the server's reader refuses would make the whole
// library unloadable, and saving moves the previous dbfile aside first.
#pragma once

#include "db/database.hpp"
#include "util/result.hpp"

namespace orvane::filldb {

// Encodes each of the database's maps as the dbfile holds it and reads it back with the
// server's own reader, so every limit that reader has (string lengths, counts) is met. Gives
// the reader's error otherwise.
Status check_loadable(const data::Database& db);

} // namespace orvane::filldb
