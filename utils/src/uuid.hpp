#pragma once

#include <string>

namespace zv::utils::uuid {

// A new random (version 4) UUID as 36 lower-case characters: 8-4-4-4-12 hexadecimal digits.
std::string uuid_string();

}  // namespace zv::utils::uuid
