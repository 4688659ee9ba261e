#include "lib/app.hpp"

namespace brimble {

// Placeholder until the setup routine lands.
void setup(App&) {}

}  // namespace brimble
