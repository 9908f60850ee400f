#include "lib.hpp"

int main(int argc, char** argv) { herald::desktop::start_program(argc, argv); }
