// The subcommands of kivanto-routes, one per source; each lives in its own file of this folder.
#include "routes/routes_command.hpp"

namespace kivanto::routes {

void register_source_commands(CommandSet& commands) {
  (void)commands;
}

}  // namespace kivanto::routes
