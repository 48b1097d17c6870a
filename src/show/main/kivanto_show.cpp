#include "show/show_command.hpp"

int main(int argc, char** argv) { return kivanto::show::show_main(argc, argv); }
