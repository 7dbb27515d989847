#pragma once

namespace sonvexa::models::internal {

// Tests only: forgets the base address set in code and both override maps.
void resetRegistryForTesting();

}  // namespace sonvexa::models::internal
