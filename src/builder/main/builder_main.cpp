#include "builder/cli.hpp"

int main(int argc, char** argv) { return kivanto::builder_main(argc, argv); }
