#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "client/src/config_data.hpp"
#include "tools/fake_ombrexd/src/description.hpp"
#include "tools/fake_ombrexd/src/session_registry.hpp"

namespace zv::fake_ombrexd {

// The configuration document of a session: the universes it may see with the projects it may
// see in each (deleted ones included, flagged), the user's own universe, this server's HTTP
// endpoint on `port`, the workflow settings, the host name and the services that may log in.
// A workflow href that is a path ("/", "/alerts/") is taken relative to `public_url`, this
// server's own address, so that the links a service builds from it come back here.
client::ConfigData config_document(const Description& description, const Session& session,
                                   std::span<const ServiceDescription> services, std::uint16_t port,
                                   std::string_view public_url);

}  // namespace zv::fake_ombrexd
