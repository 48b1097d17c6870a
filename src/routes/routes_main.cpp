// The subcommands of kivanto-routes, one per source; each lives in its own file of this folder.
#include "routes/routes_command.hpp"

namespace kivanto::routes {

void add_jreast_command(CommandSet& commands);
void add_odpt_command(CommandSet& commands);
void add_repository_command(CommandSet& commands);
void add_catalogue_command(CommandSet& commands);
void add_tokyometro_command(CommandSet& commands);

void register_source_commands(CommandSet& commands) {
  add_jreast_command(commands);
  add_odpt_command(commands);
  add_repository_command(commands);
  add_catalogue_command(commands);
  add_tokyometro_command(commands);
}

}  // namespace kivanto::routes
