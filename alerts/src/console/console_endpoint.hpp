#pragma once

#include <optional>
#include <string_view>

#include "alerts/src/api/endpoint.hpp"
#include "alerts/src/console/console_files.hpp"
#include "service/src/httpd/http_message.hpp"

// The console's files under console/: served to anyone, without authentication, since they
// carry no data (every data call of the pages goes through the API with the caller's
// headers). Each answer forbids inline script and every other origin, and is revalidated by
// its tag before it is used again.
namespace zanvil::alerts::console {

// The policy of every console answer: scripts, styles, images and data calls from the service
// itself only, no plugins, frames or forms elsewhere.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// The content type of a file of the console, by its name's extension.
std::string_view content_type_of(std::string_view name);

// The embedded file of that name, if any.
std::optional<EmbeddedFile> find_file(std::string_view name);

// The answer for `file` to a request that sent `if_none_match` (absent when it did not): 304
// when the tag matches, else 200 with the file; both with the console's headers.
zv::service::httpd::HttpResponse file_response(const EmbeddedFile& file,
                                               std::optional<std::string_view> if_none_match);

// GET console (index.html, after a redirect to "console/" so that the pages' relative
// addresses resolve under it) and GET console/{file}.
api::Endpoint console_index_endpoint();
api::Endpoint console_file_endpoint();

}  // namespace zanvil::alerts::console
