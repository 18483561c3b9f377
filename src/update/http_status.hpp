#pragma once
// An HTTP status as people read it: the code and its standard reason phrase.

#include <cstdint>
#include <string>

namespace pelvorn::update {

// "404 Not Found"; "599 <unknown status code>" for a code without a
// standard phrase.
std::string status_text(std::uint16_t code);

}  // namespace pelvorn::update
