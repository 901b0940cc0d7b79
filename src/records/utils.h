// Expiry text to seconds, a small helper that belongs with the shared records.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantor::records {

// Seconds of an expiry text: the sum over every match of (\d+)([dhms]) of the number times its
// unit (d 86400, h 3600, m 60, s 1); everything else is ignored, so "asap" gives 0. A number or
// total beyond the 64-bit range saturates at the largest 64-bit value.
std::int64_t Duration2int(std::string_view duration);

}  // namespace vantor::records
