#include "routes/routes_command.hpp"

int main(int argc, char** argv) { return kivanto::routes::routes_main(argc, argv); }
