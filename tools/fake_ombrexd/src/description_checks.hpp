#pragma once

#include "tools/fake_ombrexd/src/description.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// The consistency checks of a description read member by member: unique universe names and
// ids, project ids unique on the server and names unique in their universe, user tokens unique,
// and every universe, project, service and object type named somewhere described.
json::ReadResult<void> check_description(const Description& description);

}  // namespace zv::fake_ombrexd
