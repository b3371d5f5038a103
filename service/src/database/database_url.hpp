#pragma once

#include <string>
#include <string_view>

namespace zv::service {

// The text that stands for a password wherever a database URL is shown.
inline constexpr std::string_view kRedactedPassword = "<redacted>";

// A PostgreSQL connection URL ("postgresql://user:secret@host/db?password=secret") or
// keyword/value string ("host=h password=secret") as it may be logged or shown: the password
// of the user part and every `password=` parameter read "<redacted>"; everything else is kept,
// so the reader still sees which server and database are meant.
std::string redact_database_url(std::string_view url);

}  // namespace zv::service
