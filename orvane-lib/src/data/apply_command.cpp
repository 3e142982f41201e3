#include "data/database.hpp"
