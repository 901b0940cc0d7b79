// Duration text: a span of time written the way the trace and the progress bar show it.
//
// Hours, minutes and seconds with a decimal fraction of the seconds, leading zero units left out
// (1h0m0s, 2m3.5s, 1.25s); spans below one second in ms, µs or ns with a decimal fraction
// (12.5ms, 800µs, 35ns); zero as 0s; a negative span gets a leading minus sign.
#pragma once

#include <chrono>
#include <string>

namespace vantor::text {

std::string DurationText(std::chrono::nanoseconds span);

}  // namespace vantor::text
