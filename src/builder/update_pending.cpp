// TEMPORARY: stands in for the update pipeline until it lands, so that the builder links and the
// validation mode can ship first. The pipeline's own update_database replaces this file (delete
// it when adding the real definition).
#include "builder/update.hpp"

#include "core/errors.hpp"

namespace kivanto {

UpdateResult update_database(const std::filesystem::path& /*config_path*/,
                             const std::filesystem::path& /*output_path*/, HttpTransport* /*transport*/,
                             std::optional<Instant> /*generated*/, const Environment* /*environment*/) {
  throw KivantoUpdateError("building databases is not available in this version");
}

}  // namespace kivanto
