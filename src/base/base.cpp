// (translation unit for header-only helpers' compile check)
#include "base/async_mutex.hpp"
